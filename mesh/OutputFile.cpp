#include "mesh/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The folder of a path ("." for a bare name) and its last part.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastPartOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A stream on a file descriptor whose writes go on after a signal interrupts
// them and after a partial write: stdio itself gives up on either.
struct DescriptorCookie {
    int descriptor;
};

ssize_t writeWhole(void* cookie, const char* bytes, size_t size)
{
    const int descriptor = static_cast<DescriptorCookie*>(cookie)->descriptor;
    size_t done = 0;
    while (done < size) {
        const ssize_t now = ::write(descriptor, bytes + done, size - done);
        if (now < 0 && errno == EINTR) continue;
        if (now <= 0) return -1;
        done += size_t(now);
    }
    return ssize_t(size);
}

int closeDescriptor(void* cookie)
{
    DescriptorCookie* held = static_cast<DescriptorCookie*>(cookie);
    // Linux releases the descriptor even when close is interrupted: no retry.
    const int status = ::close(held->descriptor);
    delete held;
    return status;
}

FILE* streamOn(int descriptor, std::string& reason)
{
    DescriptorCookie* cookie = new (std::nothrow) DescriptorCookie{descriptor};
    cookie_io_functions_t functions = {nullptr, writeWhole, nullptr, closeDescriptor};
    FILE* stream = cookie ? fopencookie(cookie, "wb", functions) : nullptr;
    if (!stream) {
        reason = std::strerror(cookie ? errno : ENOMEM);
        delete cookie;
        ::close(descriptor);
    }
    return stream;
}

int openRetrying(const char* path, int flags, mode_t mode)
{
    int descriptor;
    do descriptor = ::open(path, flags, mode);
    while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

FILE* OutputFile::open(const char* path, TemporaryFileWatch* watch, std::string& reason)
{
    discard();
    path_ = path ? path : "";
    watch_ = watch;
    struct stat info;
    bool keepMode = false;
    if (::stat(path_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            reason = std::strerror(EISDIR);
            return nullptr;
        }
        if (!S_ISREG(info.st_mode)) {
            const int descriptor = openRetrying(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
            if (descriptor < 0) reason = std::strerror(errno);
            return descriptor < 0 ? nullptr : streamOn(descriptor, reason);
        }
        // The file a link leads to is replaced, and the link kept.
        char* resolved = ::realpath(path_.c_str(), nullptr);
        if (!resolved) {
            reason = std::strerror(errno);
            return nullptr;
        }
        target_ = resolved;
        std::free(resolved);
        keepMode = true;
    } else if (errno == ENOENT) {
        struct stat link;
        if (::lstat(path_.c_str(), &link) == 0) {
            // A link to a name not yet taken: it is created through the link.
            const int descriptor = openRetrying(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (descriptor < 0) reason = std::strerror(errno);
            return descriptor < 0 ? nullptr : streamOn(descriptor, reason);
        }
        target_ = path_;
    } else {
        reason = std::strerror(errno);
        return nullptr;
    }

    // A name of its own for this process and this output; the last part is
    // shortened so that the temporary name stays within a name's 255 bytes.
    const std::string prefix = folderOf(target_) + "/." + lastPartOf(target_).substr(0, 200) + ".tmp." +
                               std::to_string(long(::getpid()));
    for (int attempt = 0; attempt < 100; attempt++) {
        temporary_ = attempt == 0 ? prefix : prefix + "." + std::to_string(attempt);
        // Told before the file exists, so that no moment leaves it unknown.
        if (watch_) watch_->temporaryFile(temporary_.c_str());
        const int descriptor =
            openRetrying(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno == EEXIST) continue;
        if (descriptor < 0) {
            reason = std::strerror(errno);
            forgetTemporary();
            return nullptr;
        }
        if (keepMode) (void)::fchmod(descriptor, info.st_mode & 07777);
        FILE* stream = streamOn(descriptor, reason);
        if (!stream) discard();
        return stream;
    }
    reason = std::strerror(EEXIST);
    forgetTemporary();
    return nullptr;
}

bool OutputFile::commit(std::string& reason)
{
    if (temporary_.empty()) return true;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        reason = std::strerror(errno);
        discard();
        return false;
    }
    forgetTemporary();
    return true;
}

bool OutputFile::discard()
{
    if (temporary_.empty()) return false;
    const bool removed = ::unlink(temporary_.c_str()) == 0;
    forgetTemporary();
    return removed;
}

void OutputFile::forgetTemporary()
{
    temporary_.clear();
    if (watch_) watch_->temporaryFile(nullptr);
}

bool outputFolderWritable(const char* path, std::string& reason)
{
    const std::string folder = folderOf(path ? path : "");
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        reason = std::strerror(ENOTDIR);
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}
