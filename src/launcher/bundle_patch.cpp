// BundlePatch: making and applying patches with libzstd. The inputs are mapped read-only; what is
// made goes to its file with ordinary writes, so that a full disk is an error to act on: a store
// through a shared mapping of the output would be a SIGBUS that ends the process instead.
#include "launcher/bundle_patch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// The block-by-block decoder, which decodes into memory of the caller's.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace tavelo {
namespace {

// From this level on zstd uses its optimal parser, which takes the long runs shared with the
// old content from the long-distance matcher reliably only when the library's worker makes the
// patch, as one job over the whole new content: made on the calling thread, or in several jobs,
// the patches at these levels come out larger than at level 3 on large bundles, up to the size
// of the new content. The worker holds a copy of the old content and of the new as it reads it,
// so below this level the patch is made on the calling thread and holds no more than the two
// files mapped and zstd's tables.
constexpr int kFirstWorkerLevel = 16;

// A result is mapped back from its file in pieces of this size, a multiple of every page size.
constexpr std::size_t kPiece = 1 << 20;

[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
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

// A range of addresses of `size` bytes (at least one page), unmapped with its owner. It starts
// as anonymous memory of which only the pages written to are ever held.
class AddressRange {
public:
    explicit AddressRange(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {
        void* data = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (data == MAP_FAILED) {
            Fail("cannot reserve " + std::to_string(size) + " bytes of memory");
        }
        data_ = static_cast<char*>(data);
    }
    ~AddressRange() { ::munmap(data_, size_); }
    AddressRange(const AddressRange&) = delete;
    AddressRange& operator=(const AddressRange&) = delete;
    char* data() const { return data_; }

private:
    std::size_t size_;
    char* data_ = nullptr;
};

// A whole file mapped read-only. An empty file maps to an empty view, which mmap itself refuses.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
            Fail("cannot read " + path);
        }
        size_ = static_cast<std::size_t>(st.st_size);
        if (size_ == 0) {
            return;
        }
        void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (data == MAP_FAILED) {
            Fail("cannot map " + path);
        }
        data_ = data;
    }
    ~MappedFile() {
        if (data_ != nullptr) {
            ::munmap(data_, size_);
        }
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const char* data() const { return static_cast<const char*>(data_); }
    std::size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// A file made or replaced, written in order and then put on the disk.
class OutputFile {
public:
    explicit OutputFile(std::string path)
        : path_(std::move(path)),
          fd_(::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
        if (fd_.get() < 0) {
            Fail("cannot write " + path_);
        }
    }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

    void Write(const char* data, std::size_t size) const {
        while (size > 0) {
            const ssize_t written = ::write(fd_.get(), data, size);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                Fail("cannot write " + path_);
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }
    void Sync() const {
        if (::fdatasync(fd_.get()) != 0) {
            Fail("cannot write " + path_);
        }
    }

private:
    std::string path_;
    Descriptor fd_;
};

// The result of an apply as it is decoded. The decoder finds its window (every byte of the
// result before the one it decodes) at one range of addresses. New bytes land in anonymous
// memory there and are written to the file at once; every whole piece on the disk is then
// mapped back over its bytes from the file, read-only, so the process holds at most a piece of
// the result and the page cache the rest. Reading bytes that are written needs no room on the
// disk, so nothing here faults when it is full.
class DecodedFile {
public:
    DecodedFile(const std::string& path, std::size_t size)
        : file_(path), range_(size), size_(size) {}

    // Where the next bytes are decoded, and the room left there.
    char* end() const { return range_.data() + decoded_; }
    std::size_t room() const { return size_ - decoded_; }
    std::size_t decoded() const { return decoded_; }

    // Takes the `bytes` decoded at end().
    void Add(std::size_t bytes) {
        file_.Write(end(), bytes);
        decoded_ += bytes;
        const std::size_t whole = decoded_ / kPiece * kPiece;
        if (whole > mapped_) {
            void* at = ::mmap(range_.data() + mapped_, whole - mapped_, PROT_READ,
                              MAP_SHARED | MAP_FIXED, file_.fd(), static_cast<off_t>(mapped_));
            if (at == MAP_FAILED) {
                Fail("cannot map " + file_.path());
            }
            mapped_ = whole;
        }
    }
    void Finish() const { file_.Sync(); }

private:
    OutputFile file_;
    AddressRange range_;
    std::size_t size_;
    std::size_t decoded_ = 0;
    std::size_t mapped_ = 0;  // bytes mapped back from the file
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
                                const std::string& patchPath, int level) {
    if (level < kMinLevel || level > kMaxLevel) {
        throw std::invalid_argument("patch level " + std::to_string(level) + ": the levels are " +
                                    std::to_string(kMinLevel) + " (fastest) to " +
                                    std::to_string(kMaxLevel) + " (smallest patches)");
    }
    const MappedFile oldFile(oldPath);
    const MappedFile newFile(newPath);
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
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level), "patch level");
    if (level >= kFirstWorkerLevel) {
        Check(ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, 1),
              "patch worker (a libzstd built without threads cannot make patches at level " +
                  std::to_string(kFirstWorkerLevel) + " and above)");
        Check(ZSTD_CCtx_setParameter(c, ZSTD_c_jobSize,
                                     ZSTD_cParam_getBounds(ZSTD_c_jobSize).upperBound),
              "patch job");
    }
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog), "patch window");
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1), "patch matching");
    // The checksum catches a patch applied to other old content than it was made from.
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), "patch checksum");
    Check(ZSTD_CCtx_refPrefix(c, oldFile.data(), oldFile.size()), "patch prefix");

    // Made in memory of which only the patch's own pages are held, then written whole.
    const std::size_t bound = ZSTD_compressBound(newFile.size());
    const AddressRange patch(bound);
    const std::size_t written =
        ZSTD_compress2(c, patch.data(), bound, newFile.data(), newFile.size());
    Check(written, "cannot make the patch " + patchPath);
    const OutputFile out(patchPath);
    out.Write(patch.data(), written);
    out.Sync();
    return written;
}

void BundlePatch::Apply(const std::string& oldPath, const std::string& patchPath,
                        const std::string& outPath, std::uint64_t expectedSize) {
    const MappedFile patch(patchPath);
    const unsigned long long declared = ZSTD_getFrameContentSize(patch.data(), patch.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN) {
        throw std::runtime_error(patchPath + " is not a patch");
    }
    // Checked before a byte is written: the decoder then never writes past the listed size.
    if (declared != expectedSize) {
        throw std::runtime_error(patchPath + " gives " + std::to_string(declared) +
                                 " bytes, not the " + std::to_string(expectedSize) + " listed");
    }
    if (ZSTD_findFrameCompressedSize(patch.data(), patch.size()) != patch.size()) {
        throw std::runtime_error(patchPath + " is not one whole patch");
    }
    const MappedFile oldFile(oldPath);
    std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!dctx) {
        throw std::runtime_error("out of memory for a patch");
    }
    // The old content, referred to where it is mapped rather than copied.
    std::unique_ptr<ZSTD_DDict, std::size_t (*)(ZSTD_DDict*)> prefix(nullptr, &ZSTD_freeDDict);
    if (oldFile.size() > 0) {
        prefix.reset(ZSTD_createDDict_advanced(oldFile.data(), oldFile.size(), ZSTD_dlm_byRef,
                                               ZSTD_dct_rawContent, ZSTD_defaultCMem));
        if (!prefix) {
            throw std::runtime_error("out of memory for a patch");
        }
    }
    Check(prefix ? ZSTD_decompressBegin_usingDDict(dctx.get(), prefix.get())
                 : ZSTD_decompressBegin(dctx.get()),
          "patch prefix");
    DecodedFile out(outPath, static_cast<std::size_t>(expectedSize));
    // One block at a time, each after the one before it in the window, so that the decoder
    // never needs a copy of the window of its own.
    std::string_view rest(patch.data(), patch.size());
    for (std::size_t next; (next = ZSTD_nextSrcSizeToDecompress(dctx.get())) != 0;) {
        if (next > rest.size()) {
            throw std::runtime_error(patchPath + " is cut short");
        }
        const std::size_t produced =
            ZSTD_decompressContinue(dctx.get(), out.end(), out.room(), rest.data(), next);
        Check(produced, "cannot apply " + patchPath + " to " + oldPath);
        out.Add(produced);
        rest.remove_prefix(next);
    }
    if (out.decoded() != expectedSize) {
        throw std::runtime_error(patchPath + " gave " + std::to_string(out.decoded()) +
                                 " bytes, not the " + std::to_string(expectedSize) + " listed");
    }
    out.Finish();
}

}  // namespace tavelo
