#include "channels/file_channel_table.h"

#include <new>

#include "channels/files/file_system.h"
#include "channels/files/interrupts.h"

namespace mod190fix {

// Every channel may hold a temporary file recorded for removal at once.
static_assert(interrupt_detail::kSlots >= FileChannelTable::kChannels);

FileChannelTable::Slot* FileChannelTable::slot(int channel) {
  if (channel < 1 || channel > kChannels) return nullptr;
  return &slots_[static_cast<std::size_t>(channel - 1)];
}

void FileChannelTable::find_streams(int channel) {
  Slot* const target = slot(channel);
  inputs_[static_cast<std::size_t>(channel)] = std::get_if<InputStream>(target);
  OutputChannel* const output = std::get_if<OutputChannel>(target);
  outputs_[static_cast<std::size_t>(channel)] = output ? &output->stream() : nullptr;
}

int FileChannelTable::free_channel() const {
  for (int channel = 1; channel <= kChannels; ++channel) {
    if (std::holds_alternative<std::monostate>(slots_[static_cast<std::size_t>(channel - 1)])) {
      return channel;
    }
  }
  return 0;
}

ErrorNumber FileChannelTable::open_file(std::string_view name, OpenMode mode, int channel) {
  Slot* const target = slot(channel);
  if (target == nullptr || !std::holds_alternative<std::monostate>(*target)) {
    return kUnusableChannel;
  }
  // A path cannot hold a zero byte: cut there, it would name another file.
  if (name.find('\0') != std::string_view::npos) return kCannotOpen;
  ErrorNumber opened;
  try {
    const std::string path(name);
    opened = mode == OpenMode::Input ? open_input(path, *target) : open_output(path, *target);
  } catch (const std::bad_alloc&) {
    target->emplace<std::monostate>();  // a stream that failed to build left no value
    opened = kCannotOpen;
  }
  find_streams(channel);
  return opened;
}

ErrorNumber FileChannelTable::open_input(const std::string& path, Slot& target) {
  OpenedDevice opened = mod190fix::open_input(path);
  if (opened.error != kOk) return opened.error;
  target.emplace<InputStream>(std::move(opened.device));
  return kOk;
}

ErrorNumber FileChannelTable::open_output(const std::string& path, Slot& target) {
  const OutputTarget found = find_output(path);
  if (found.error != kOk) return found.error;
  // Writing over a file that is being read, under this name or any other, would destroy it.
  if (found.existing && is_open_input(*found.existing)) return kCannotOpen;
  if (!found.replaceable) {
    OpenedDevice opened = open_in_place(found.path);
    if (opened.error != kOk) return opened.error;
    target.emplace<OutputChannel>(std::move(opened.device));
    return kOk;
  }
  // A first output holds records of the inputs open now: it is made no wider than they are.
  std::vector<const Device*> sources;
  for (const Slot& open : slots_) {
    if (const auto* const input = std::get_if<InputStream>(&open))
      sources.push_back(&input->device());
  }
  // Made first, so that a stream that fails to build for lack of memory removes it again.
  auto temporary = std::make_unique<TemporaryFile>();
  const ErrorNumber created = temporary->create(found.path, found.existing.has_value(), sources);
  if (created != kOk) return created;
  target.emplace<OutputChannel>(std::move(temporary));
  return kOk;
}

bool FileChannelTable::is_open_input(const FileIdentity& file) const {
  for (const Slot& open : slots_) {
    const auto* const input = std::get_if<InputStream>(&open);
    if (input == nullptr) continue;
    const std::optional<FileStatus> status = input->device().status();
    if (status && status->identity == file) return true;
  }
  return false;
}

Truth FileChannelTable::at_end(int channel) {
  InputStream* const input = stream<InputStream>(channel);
  return input && input->has_more() ? kFalse : kTrue;
}

ErrorNumber FileChannelTable::read_line(int channel, Line& line, VectorPath path) {
  if (InputStream* const input = stream<InputStream>(channel)) return input->read_line(line, path);
  if (stream<OutputStream>(channel) == nullptr) return kUnusableChannel;
  line = {};  // an output channel has nothing to read
  return kOk;
}

ErrorNumber FileChannelTable::close_channel(int channel) {
  ErrorNumber result;
  if (InputStream* const input = stream<InputStream>(channel)) {
    result = input->close();
  } else if (stream<OutputStream>(channel) != nullptr) {
    result = std::get<OutputChannel>(*slot(channel)).close();
  } else {
    return kUnusableChannel;
  }
  slot(channel)->emplace<std::monostate>();
  find_streams(channel);
  return result;
}

ErrorNumber FileChannelTable::discard_channel(int channel) {
  Slot* const target = slot(channel);
  if (target == nullptr || std::holds_alternative<std::monostate>(*target)) {
    return kUnusableChannel;
  }
  // An output channel discards its file when it goes; an input has nothing to finish.
  target->emplace<std::monostate>();
  find_streams(channel);
  return kOk;
}

void FileChannelTable::close_all_channels() {
  for (int channel = 1; channel <= kChannels; ++channel) discard_channel(channel);
}

}  // namespace mod190fix
