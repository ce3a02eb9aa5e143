#pragma once
// A file written whole or not at all: a regular file (or a name not yet
// taken) is written under a temporary name in the target's folder and renamed
// onto the target once complete, so that a reader, a failure or an end of the
// process in mid-write never finds a partial file under the target's name. A
// name that is a device, a FIFO or a link to one is written as it is (there is
// nothing to rename onto it).

#include <cstdio>
#include <string>

// Told the temporary name of an output in flight, so that a program ending on
// a signal can remove it. The path is given before the file is created and
// cleared (null) once the file is renamed or removed.
class TemporaryFileWatch
{
public:
    virtual ~TemporaryFileWatch() = default;
    virtual void temporaryFile(const char* path) = 0;
};

class OutputFile
{
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file of an output that was not committed.
    ~OutputFile();

    // Opens `path`, as named, for binary writing. Returns the stream (owned by
    // the caller, who closes it before commit), or null with the reason in
    // `reason` (the system's text: "No such file or directory", "Is a
    // directory", ...). Writes are retried when a signal interrupts them.
    FILE* open(const char* path, TemporaryFileWatch* watch, std::string& reason);

    // Puts the closed file under its name. Returns false with the reason
    // (the temporary file is removed then).
    bool commit(std::string& reason);

    // Removes the temporary file (for a direct write: nothing). Returns
    // whether a partial file was removed.
    bool discard();

    // The name written, for messages.
    const std::string& path() const { return path_; }

private:
    void forgetTemporary();

    std::string path_;       // as named
    std::string target_;     // what the rename replaces: the path with its links resolved
    std::string temporary_;  // empty for a direct write, or once renamed or removed
    TemporaryFileWatch* watch_ = nullptr;
};

// Whether the folder that `path` would be written into exists, is a folder
// and may be written; otherwise false with the system's reason.
bool outputFolderWritable(const char* path, std::string& reason);
