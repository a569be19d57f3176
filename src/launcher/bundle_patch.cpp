// BundlePatch: making and applying patches with libzstd, over mapped files.
#include "launcher/bundle_patch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace tavelo {
namespace {

// The compression level of patches. Level 3 (the zstd command's default) with long-distance
// matching finds the long runs that old and new share; higher levels spent several times the
// time on the bench's corpus for patches a few per cent smaller.
constexpr int kLevel = 3;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// An open file descriptor, closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A whole file mapped into memory, read-only or (for the result) shared and writable. An empty
// file maps to an empty view, which mmap itself refuses.
class MappedFile {
public:
    static MappedFile Read(const std::string& path) {
        Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
            Fail("cannot read " + path);
        }
        return MappedFile(fd.get(), static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE,
                          path);
    }

    static MappedFile Write(const std::string& path, std::size_t size) {
        Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.get() < 0 || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
            Fail("cannot write " + path);
        }
        MappedFile file(fd.get(), size, PROT_READ | PROT_WRITE, MAP_SHARED, path);
        file.fd_ = ::dup(fd.get());  // kept for the flush
        if (file.fd_ < 0) {
            Fail("cannot write " + path);
        }
        return file;
    }

    MappedFile(MappedFile&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          fd_(std::exchange(other.fd_, -1)),
          path_(std::move(other.path_)) {}
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile() {
        if (data_ != nullptr) {
            ::munmap(data_, size_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    char* data() const { return static_cast<char*>(data_); }
    std::size_t size() const { return size_; }

    // Cuts a written file to its first `keep` bytes and puts them on the disk.
    void Finish(std::size_t keep) const {
        if ((data_ != nullptr && ::msync(data_, size_, MS_SYNC) != 0) ||
            ::ftruncate(fd_, static_cast<off_t>(keep)) != 0 || ::fdatasync(fd_) != 0) {
            Fail("cannot write " + path_);
        }
    }

private:
    MappedFile(int fd, std::size_t size, int protection, int flags, std::string path)
        : size_(size), path_(std::move(path)) {
        if (size_ == 0) {
            return;
        }
        void* data = ::mmap(nullptr, size_, protection, flags, fd, 0);
        if (data == MAP_FAILED) {
            Fail("cannot map " + path_);
        }
        data_ = data;
    }

    void* data_ = nullptr;
    std::size_t size_ = 0;
    int fd_ = -1;
    std::string path_;
};

void Check(std::size_t code, const std::string& what) {
    if (ZSTD_isError(code)) {
        throw std::runtime_error(what + ": " + ZSTD_getErrorName(code));
    }
}

// The base-2 logarithm of the window that spans `bytes`, at least zstd's smallest.
int WindowLog(std::uint64_t bytes) {
    int log = ZSTD_cParam_getBounds(ZSTD_c_windowLog).lowerBound;
    while (log < 63 && (std::uint64_t{1} << log) < bytes) {
        ++log;
    }
    return log;
}

// The largest window this build of zstd takes.
int MaxWindowLog() { return ZSTD_cParam_getBounds(ZSTD_c_windowLog).upperBound; }

}  // namespace

std::uint64_t BundlePatch::Make(const std::string& oldPath, const std::string& newPath,
                                const std::string& patchPath) {
    const MappedFile oldFile = MappedFile::Read(oldPath);
    const MappedFile newFile = MappedFile::Read(newPath);
    // Every byte of the new content may refer back to any byte of the old one before it.
    const int windowLog = WindowLog(oldFile.size() + newFile.size());
    if (windowLog > MaxWindowLog()) {
        throw std::runtime_error("no patch from " + oldPath + " to " + newPath +
                                 ": together larger than one patch can span");
    }
    std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    if (!cctx) {
        throw std::runtime_error("out of memory for a patch");
    }
    ZSTD_CCtx* c = cctx.get();
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kLevel), "patch level");
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog), "patch window");
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1), "patch matching");
    // The checksum catches a patch applied to other old content than it was made from.
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), "patch checksum");
    Check(ZSTD_CCtx_refPrefix(c, oldFile.data(), oldFile.size()), "patch prefix");

    const std::size_t bound = ZSTD_compressBound(newFile.size());
    MappedFile out = MappedFile::Write(patchPath, bound);
    const std::size_t written =
        ZSTD_compress2(c, out.data(), out.size(), newFile.data(), newFile.size());
    Check(written, "cannot make the patch " + patchPath);
    out.Finish(written);
    return written;
}

void BundlePatch::Apply(const std::string& oldPath, const std::string& patchPath,
                        const std::string& outPath, std::uint64_t expectedSize) {
    const MappedFile patch = MappedFile::Read(patchPath);
    const unsigned long long declared = ZSTD_getFrameContentSize(patch.data(), patch.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN) {
        throw std::runtime_error(patchPath + " is not a patch");
    }
    if (declared != expectedSize) {
        throw std::runtime_error(patchPath + " gives " + std::to_string(declared) +
                                 " bytes, not the " + std::to_string(expectedSize) + " listed");
    }
    if (ZSTD_findFrameCompressedSize(patch.data(), patch.size()) != patch.size()) {
        throw std::runtime_error(patchPath + " is not one whole patch");
    }
    const MappedFile oldFile = MappedFile::Read(oldPath);
    std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!dctx) {
        throw std::runtime_error("out of memory for a patch");
    }
    Check(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, MaxWindowLog()), "patch window");
    Check(ZSTD_DCtx_refPrefix(dctx.get(), oldFile.data(), oldFile.size()), "patch prefix");
    // Decoded in one call straight into the mapped result, which then serves as the window:
    // the decoder keeps no copy of its own.
    MappedFile out = MappedFile::Write(outPath, static_cast<std::size_t>(expectedSize));
    const std::size_t produced =
        ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), patch.data(), patch.size());
    Check(produced, "cannot apply " + patchPath + " to " + oldPath);
    if (produced != expectedSize) {
        throw std::runtime_error(patchPath + " gave " + std::to_string(produced) +
                                 " bytes, not the " + std::to_string(expectedSize) + " listed");
    }
    out.Finish(produced);
}

}  // namespace tavelo
