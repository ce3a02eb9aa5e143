#pragma once
// A read-only std::istream over bytes held elsewhere, without a copy, that
// can seek: the OBJ, OFF and STL libraries read from streams, and the STL
// reader goes back to the start to try the other encoding.

#include <istream>
#include <streambuf>
#include <string>

namespace mesh_detail {

class MemoryBuffer : public std::streambuf {
public:
    explicit MemoryBuffer(const std::string& bytes) {
        char* start = const_cast<char*>(bytes.data());
        setg(start, start, start + bytes.size());
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) override {
        char* target = way == std::ios_base::beg ? eback() + offset
                       : way == std::ios_base::cur ? gptr() + offset
                                                   : egptr() + offset;
        if (target < eback() || target > egptr()) return pos_type(off_type(-1));
        setg(eback(), target, egptr());
        return pos_type(target - eback());
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }
};

class MemoryStream : private MemoryBuffer, public std::istream {
public:
    explicit MemoryStream(const std::string& bytes) : MemoryBuffer(bytes), std::istream(this) {}
};

}  // namespace mesh_detail
