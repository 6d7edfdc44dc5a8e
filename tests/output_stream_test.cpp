#include "channels/output_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "channels/channels.h"
#include "fake_file.h"

namespace mod190fix {
namespace {

using namespace std::string_literals;
using testing_support::FakeFile;

constexpr std::size_t kBuffer = OutputStream::kBufferSize;

TEST(OutputStreamTest, WritesEveryByteUnchanged) {
  FakeFile file;
  OutputStream stream(file.device());
  const std::vector<std::string> runs = {
      "A\0B"s, "\r\n", "", "\x1A\r\n\n\r", "\x80\xff", std::string(20000, 'y'), "tail"};
  std::string expected;
  for (const std::string& run : runs) {
    EXPECT_EQ(stream.write(run), kOk);
    expected += run;
  }
  EXPECT_EQ(stream.close(), kOk);
  EXPECT_EQ(file.written, expected);
  EXPECT_TRUE(file.closed);
  EXPECT_FALSE(file.synced) << "a file written in place is no temporary file";
}

TEST(OutputStreamTest, FillsTheBufferBeforeWriting) {
  FakeFile file;
  OutputStream stream(file.device());
  for (int line = 0; line < 100; ++line) stream.write(std::string(500, 'z') + "\r\n");
  const std::vector<std::size_t> full_buffers(50'200 / kBuffer, kBuffer);
  EXPECT_EQ(file.write_sizes, full_buffers) << "no flush per line";
  stream.close();
  EXPECT_EQ(file.written.size(), 50'200u);
}

TEST(OutputStreamTest, WritesAgainWhatAShortWriteLeft) {
  FakeFile file{.write_chunk = 1000};
  OutputStream stream(file.device());
  const std::string bytes(3 * kBuffer + 5, 'q');
  EXPECT_EQ(stream.write(bytes), kOk);
  EXPECT_EQ(stream.close(), kOk);
  EXPECT_EQ(file.written, bytes);
}

struct WriteFailureCase {
  const char* name;
  FakeFile file;
  std::size_t size;      // bytes written, 100 at a time, before closing
  std::size_t fails_at;  // the first write that must report the failure: kUnlimited for none
};

// Once the device refuses a byte, every later write says so and writes nothing more, and
// the close says so too.
class WriteFailureTest : public testing::TestWithParam<WriteFailureCase> {};

TEST_P(WriteFailureTest, IsReportedFromTheFailureOn) {
  const WriteFailureCase& c = GetParam();
  FakeFile file = c.file;
  OutputStream stream(file.device());
  std::size_t writes_at_failure = 0;
  for (std::size_t done = 0; done < c.size; done += 100) {
    const ErrorNumber result = stream.write(std::string(100, 'w'));
    const std::size_t index = done / 100;
    ASSERT_EQ(result, index < c.fails_at ? kOk : kWriteFailed) << "write " << index;
    if (index == c.fails_at) writes_at_failure = file.write_sizes.size();
  }
  if (c.fails_at != testing_support::kUnlimited) {
    EXPECT_EQ(file.write_sizes.size(), writes_at_failure) << "wrote after the failure";
  }
  EXPECT_EQ(stream.close(), kWriteFailed);
  EXPECT_TRUE(file.closed);
}

// The write of 100 bytes that fills the buffer sends it to the device.
constexpr std::size_t kFillingWrite = (kBuffer + 99) / 100 - 1;

INSTANTIATE_TEST_SUITE_P(
    Failures, WriteFailureTest,
    testing::Values(WriteFailureCase{"DiskFullMidway", FakeFile{.writable = kBuffer + 10'000},
                                     3 * kBuffer, (2 * kBuffer + 99) / 100 - 1},
                    WriteFailureCase{"DiskFullAtClose", FakeFile{.writable = 100}, 500,
                                     testing_support::kUnlimited},
                    WriteFailureCase{"ShortThenFailing",
                                     FakeFile{.write_chunk = 3000, .writable = 5000}, 2 * kBuffer,
                                     kFillingWrite},
                    WriteFailureCase{"TakesNothing", FakeFile{.take_nothing = true}, 2 * kBuffer,
                                     kFillingWrite},
                    WriteFailureCase{"CloseFails", FakeFile{.close_fails = true}, 500,
                                     testing_support::kUnlimited}),
    testing_support::CaseName());

TEST(OutputStreamTest, FailureIsStickyForLaterWrites) {
  FakeFile file{.writable = 0};
  OutputStream stream(file.device());
  EXPECT_EQ(stream.write(std::string(kBuffer, 'a')), kWriteFailed);
  EXPECT_EQ(stream.write("b"), kWriteFailed);
  EXPECT_TRUE(file.write_sizes.empty());
}

}  // namespace
}  // namespace mod190fix
