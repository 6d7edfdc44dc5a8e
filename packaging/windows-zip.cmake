# cmake -DVERSION=1.2.3 -DX86=path/to/x86/mod190fix.exe -DX64=path/to/x64/mod190fix.exe
#       -DSOURCE=repository -DOUTPUT=folder -P windows-zip.cmake
# Makes mod190fix-VERSION-windows.zip: both programs and the user's guides.
foreach(required VERSION X86 X64 SOURCE OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "windows-zip.cmake needs -D${required}=...")
  endif()
endforeach()

set(name "mod190fix-${VERSION}-windows")
set(stage "${OUTPUT}/${name}")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/x86" "${stage}/x64")
file(COPY_FILE "${X86}" "${stage}/x86/mod190fix.exe")
file(COPY_FILE "${X64}" "${stage}/x64/mod190fix.exe")
# Guides as text files that Notepad opens, with Windows line ends.
foreach(guide USO USAGE)
  file(READ "${SOURCE}/docs/${guide}.md" text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${stage}/${guide}.txt" "${text}")
endforeach()
file(REMOVE "${OUTPUT}/${name}.zip")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${name}.zip" --format=zip "${name}"
                WORKING_DIRECTORY "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${stage}")
message(STATUS "Windows package: ${OUTPUT}/${name}.zip")
