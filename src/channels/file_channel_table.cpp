#include "channels/file_channel_table.h"

#include <new>
#include <string>

namespace mod190fix {

FileChannelTable::Slot* FileChannelTable::slot(int channel) {
  if (channel < 1 || channel > kChannels) return nullptr;
  return &slots_[static_cast<std::size_t>(channel - 1)];
}

int FileChannelTable::free_channel() const {
  for (int channel = 1; channel <= kChannels; ++channel) {
    if (std::holds_alternative<std::monostate>(slots_[static_cast<std::size_t>(channel - 1)])) {
      return channel;
    }
  }
  return 0;
}

int FileChannelTable::open_file(std::string_view name, OpenMode mode, int channel) {
  Slot* const target = slot(channel);
  if (target == nullptr || !std::holds_alternative<std::monostate>(*target)) {
    return kUnusableChannel;
  }
  // A path cannot hold a zero byte: cut there, it would name another file.
  if (name.find('\0') != std::string_view::npos) return kCannotOpen;
  try {
    OpenedDevice opened = opener_(std::string(name), mode);
    if (opened.error != kOk) return opened.error;
    if (mode == OpenMode::Input) {
      target->emplace<InputStream>(std::move(opened.device));
      return kOk;
    }
    // Emptying an output that is an input under another name would destroy the input.
    if (is_open_input(*opened.device) || !opened.device->truncate()) return kCannotOpen;
    target->emplace<OutputStream>(std::move(opened.device));
  } catch (const std::bad_alloc&) {
    return kCannotOpen;
  }
  return kOk;
}

bool FileChannelTable::is_open_input(const Device& device) const {
  const std::optional<FileIdentity> identity = device.identity();
  if (!identity) return false;
  for (const Slot& open : slots_) {
    const auto* const input = std::get_if<InputStream>(&open);
    if (input && input->device().identity() == identity) return true;
  }
  return false;
}

int FileChannelTable::at_end(int channel) {
  InputStream* const input = stream<InputStream>(channel);
  return input && input->has_more() ? kFalse : kTrue;
}

int FileChannelTable::read_line(int channel, Text& line) {
  if (InputStream* const input = stream<InputStream>(channel)) return input->read_line(line);
  if (stream<OutputStream>(channel) == nullptr) return kUnusableChannel;
  line.clear();  // an output channel has nothing to read
  return kOk;
}

int FileChannelTable::write(int channel, std::string_view bytes) {
  OutputStream* const output = stream<OutputStream>(channel);
  return output ? output->write(bytes) : kUnusableChannel;
}

int FileChannelTable::close_channel(int channel) {
  int result;
  if (InputStream* const input = stream<InputStream>(channel)) {
    result = input->close();
  } else if (OutputStream* const output = stream<OutputStream>(channel)) {
    result = output->close();
  } else {
    return kUnusableChannel;
  }
  slot(channel)->emplace<std::monostate>();
  return result;
}

void FileChannelTable::close_all_channels() {
  for (int channel = 1; channel <= kChannels; ++channel) close_channel(channel);
}

FileChannelTable& process_channels() {
  static FileChannelTable* const table = new FileChannelTable();
  return *table;
}

}  // namespace mod190fix
