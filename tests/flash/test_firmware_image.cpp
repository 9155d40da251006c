// SPDX-License-Identifier: MIT
// open_image_file: which files it opens.  load_image: what it stores, what
// it refuses, and that it never writes past the buffer.
#include "firmware_image.h"

#include "file_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 220000;
constexpr std::size_t kKorvenArea = std::size_t{512} * 256;
constexpr std::size_t kGuardSize = 4096;
constexpr unsigned char kStale = 0x5A; // neither a file byte pattern nor 0xFF
constexpr unsigned char kCanary = 0xA5;

std::string file_bytes(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t k = 0; k < size; ++k) {
        s[k] = static_cast<char>((k * 7 + k / 256) & 0xFF);
    }
    return s;
}

// A buffer with a guard zone behind it; the usable part starts stale.
struct GuardedBuffer {
    explicit GuardedBuffer(std::size_t size) : size(size), bytes(size + kGuardSize, kCanary) {
        std::fill(bytes.begin(), bytes.begin() + static_cast<long>(size), kStale);
    }
    unsigned char* data() { return bytes.data(); }
    bool guard_intact() const {
        for (std::size_t k = size; k < bytes.size(); ++k) {
            if (bytes[k] != kCanary) {
                return false;
            }
        }
        return true;
    }
    std::size_t size;
    std::vector<unsigned char> bytes;
};

std::FILE* stream_of(const std::string& contents) {
    std::FILE* f = std::tmpfile();
    if (f == nullptr) {
        return nullptr;
    }
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::rewind(f);
    return f;
}

struct FileCase {
    const char* name;
    std::size_t file_size;
    std::size_t buf_size;
    std::size_t programmed;
    ImageLoad expected;
};

class LoadImageFile : public testing::TestWithParam<FileCase> {};

TEST_P(LoadImageFile, StoresFileThenErasedFlashOrRefuses) {
    const FileCase& c = GetParam();
    const std::string contents = file_bytes(c.file_size);
    std::FILE* f = stream_of(contents);
    ASSERT_NE(f, nullptr);
    GuardedBuffer buf(c.buf_size);

    EXPECT_EQ(load_image(f, buf.data(), c.buf_size, c.programmed), c.expected);
    std::fclose(f);

    EXPECT_TRUE(buf.guard_intact()) << "stored past the buffer";
    if (c.expected != ImageLoad::Loaded && c.expected != ImageLoad::DataPastArea) {
        return;
    }
    const std::size_t area = std::min(c.programmed, c.buf_size);
    for (std::size_t k = 0; k < std::max(area, c.file_size); ++k) {
        const unsigned char want = k < c.file_size ? static_cast<unsigned char>(contents[k]) : 0xFF;
        ASSERT_EQ(buf.bytes[k], want) << "byte " << k;
    }
    // Past both the file and the programmed area the buffer is left alone.
    for (std::size_t k = std::max(area, c.file_size); k < c.buf_size; ++k) {
        ASSERT_EQ(buf.bytes[k], kStale) << "byte " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LoadImageFile,
    testing::Values(
        FileCase{"empty", 0, kBufferSize, kKorvenArea, ImageLoad::Empty},
        FileCase{"one_byte", 1, kBufferSize, kKorvenArea, ImageLoad::Loaded},
        FileCase{"mid_block", 1000, kBufferSize, kKorvenArea, ImageLoad::Loaded},
        FileCase{"exact_area", kKorvenArea, kBufferSize, kKorvenArea, ImageLoad::Loaded},
        FileCase{"area_plus_one", kKorvenArea + 1, kBufferSize, kKorvenArea, ImageLoad::Loaded},
        FileCase{"area_plus_two", kKorvenArea + 2, kBufferSize, kKorvenArea,
                 ImageLoad::DataPastArea},
        FileCase{"full_buffer", kBufferSize, kBufferSize, kKorvenArea, ImageLoad::DataPastArea},
        FileCase{"buffer_plus_one", kBufferSize + 1, kBufferSize, kKorvenArea, ImageLoad::TooLarge},
        FileCase{"twice_the_buffer", 2 * kBufferSize, kBufferSize, kKorvenArea,
                 ImageLoad::TooLarge},
        FileCase{"area_wider_than_buffer", 4, 16, 32, ImageLoad::Loaded}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// An image of the KORVEN's area, then `tail`: padding fits, anything else is data.
TEST(LoadImagePadding, OnlyOneFillValuePastTheAreaFits) {
    const struct {
        const char* name;
        std::string tail;
        ImageLoad expected;
    } cases[] = {
        {"erased_flash", std::string(81408, '\xFF'), ImageLoad::Loaded},
        {"zeros", std::string(81408, '\0'), ImageLoad::Loaded},
        {"one_data_byte_last", std::string(81407, '\xFF') + "\x01", ImageLoad::DataPastArea},
        {"one_data_byte_first", "\x01" + std::string(81407, '\0'), ImageLoad::DataPastArea},
        {"zeros_then_erased", std::string(100, '\0') + std::string(100, '\xFF'),
         ImageLoad::DataPastArea},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string contents = file_bytes(kKorvenArea) + c.tail;
        std::FILE* f = stream_of(contents);
        ASSERT_NE(f, nullptr);
        GuardedBuffer buf(kBufferSize);
        std::size_t size = 0;
        EXPECT_EQ(load_image(f, buf.data(), kBufferSize, kKorvenArea, &size), c.expected);
        std::fclose(f);
        EXPECT_EQ(size, contents.size());
        EXPECT_TRUE(
            std::equal(contents.begin(), contents.end(), buf.bytes.begin(),
                       [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }))
            << "the file is held whole either way";
    }
}

TEST(LoadImageStream, EndlessDeviceIsRefused) {
    std::FILE* f = std::fopen("/dev/zero", "rb");
    ASSERT_NE(f, nullptr);
    GuardedBuffer buf(kBufferSize);
    EXPECT_EQ(load_image(f, buf.data(), kBufferSize, kKorvenArea), ImageLoad::TooLarge);
    std::fclose(f);
    EXPECT_TRUE(buf.guard_intact());
}

// The read end of a pipe that a writer thread fills with `contents`, as a
// stream; the writer stops early if the reader closes its end.
class PipeFeed {
  public:
    explicit PipeFeed(std::string contents) : contents_(std::move(contents)) {
        std::signal(SIGPIPE, SIG_IGN); // the writer may be left with bytes nobody reads
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        writer_ = std::thread([this, fd = fds[1]] {
            std::size_t sent = 0;
            while (sent < contents_.size()) {
                const ssize_t n = write(fd, contents_.data() + sent, contents_.size() - sent);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
            close(fd);
        });
        stream_ = fdopen(fds[0], "rb");
    }
    ~PipeFeed() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
        if (writer_.joinable()) {
            writer_.join();
        }
    }
    PipeFeed(const PipeFeed&) = delete;
    PipeFeed& operator=(const PipeFeed&) = delete;

    std::FILE* stream() const { return stream_; }
    const std::string& contents() const { return contents_; }

  private:
    std::string contents_;
    std::thread writer_;
    std::FILE* stream_ = nullptr;
};

TEST(LoadImageStream, PipeLongerThanTheBufferIsRefused) {
    PipeFeed feed(std::string(kBufferSize + 80000, 'x'));
    ASSERT_NE(feed.stream(), nullptr);
    GuardedBuffer buf(kBufferSize);
    EXPECT_EQ(load_image(feed.stream(), buf.data(), kBufferSize, kKorvenArea), ImageLoad::TooLarge);
    EXPECT_TRUE(buf.guard_intact());
}

TEST(LoadImageStream, PipeOfExactlyTheBufferIsLoaded) {
    PipeFeed feed(file_bytes(kKorvenArea) + std::string(kBufferSize - kKorvenArea, '\xFF'));
    ASSERT_NE(feed.stream(), nullptr);
    GuardedBuffer buf(kBufferSize);
    EXPECT_EQ(load_image(feed.stream(), buf.data(), kBufferSize, kKorvenArea), ImageLoad::Loaded);
    EXPECT_TRUE(buf.guard_intact());
    const std::string& contents = feed.contents();
    EXPECT_TRUE(
        std::equal(contents.begin(), contents.end(), buf.bytes.begin(),
                   [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }));
}

TEST(LoadImageStream, DirectoryIsRefusedAsUnreadable) {
    // A directory opens as a stream on Linux but every read fails.
    std::FILE* f = std::fopen(std::filesystem::temp_directory_path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    GuardedBuffer buf(kBufferSize);
    EXPECT_EQ(load_image(f, buf.data(), kBufferSize, kKorvenArea), ImageLoad::Unreadable);
    std::fclose(f);
    EXPECT_EQ(buf.bytes[0], kStale);
}

// A stream that delivers `good` bytes, then fails: a disk or network error
// part-way through the image.
struct FailingSource {
    std::size_t good;
    std::size_t given = 0;
};

ssize_t failing_read(void* cookie, char* out, std::size_t size) {
    auto* src = static_cast<FailingSource*>(cookie);
    if (src->given == src->good) {
        errno = EIO;
        return -1;
    }
    const std::size_t n = std::min(size, src->good - src->given);
    std::fill_n(out, n, 'A');
    src->given += n;
    return static_cast<ssize_t>(n);
}

TEST(LoadImageStream, ReadErrorPartWayRefusesTheCutImage) {
    FailingSource src{70000};
    cookie_io_functions_t io{failing_read, nullptr, nullptr, nullptr};
    std::FILE* f = fopencookie(&src, "rb", io);
    ASSERT_NE(f, nullptr);
    GuardedBuffer buf(kBufferSize);
    EXPECT_EQ(load_image(f, buf.data(), kBufferSize, kKorvenArea), ImageLoad::Unreadable);
    std::fclose(f);
    EXPECT_TRUE(buf.guard_intact());
}

// open_image_file opens a regular file, directly or through a link, and
// closes anything else again at once: a FIFO without a writer included,
// which a blocking open would wait on for ever.
TEST(OpenImageFile, OnlyARegularFileIsOpened) {
    const crtest::TempDir dir;
    const std::filesystem::path good = dir.path() / "good";
    crtest::write_file(good, "image");
    std::filesystem::create_symlink(good, dir.path() / "link_to_good");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.path() / "fifo", dir.path() / "link_to_fifo");
    std::filesystem::create_directory(dir.path() / "directory");

    struct Case {
        std::filesystem::path path;
        bool opened;
        bool not_regular;
        int error;
    };
    const Case cases[] = {
        {good, true, false, 0},
        {dir.path() / "link_to_good", true, false, 0},
        {dir.path() / "fifo", false, true, 0},
        {dir.path() / "link_to_fifo", false, true, 0},
        {dir.path() / "directory", false, true, 0},
        {"/dev/zero", false, true, 0},
        {dir.path() / "missing", false, false, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const ImageFile image = open_image_file(c.path.c_str());
        EXPECT_EQ(image.file != nullptr, c.opened);
        EXPECT_EQ(image.not_regular, c.not_regular);
        EXPECT_EQ(image.error, c.error);
        if (image.file != nullptr) {
            // Read as a blocking stream, as it always was.
            const int flags = ::fcntl(::fileno(image.file), F_GETFL);
            EXPECT_EQ(flags & O_NONBLOCK, 0);
            EXPECT_EQ(std::getc(image.file), 'i');
            std::fclose(image.file);
        }
    }
}

} // namespace
