#pragma once
// The PLY types and the conversion of values between them: every value read
// or written goes from its type in the file to its type in the caller's
// record (or back) by way of a PlyValue. These are on the path of every
// value, so they are defined here, for every part of the module to inline.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "mesh/PlyFileInternal.h"

namespace ply_detail {

enum TypeKind { KIND_NONE, KIND_SIGNED, KIND_UNSIGNED, KIND_FLOAT };

struct TypeDescription {
    const char* name;
    int size;
    TypeKind kind;
};

inline constexpr TypeDescription typeTable[PLY_TYPE_COUNT] = {
    {"", 0, KIND_NONE},
    {"char", 1, KIND_SIGNED},     {"short", 2, KIND_SIGNED},    {"int", 4, KIND_SIGNED},
    {"uchar", 1, KIND_UNSIGNED},  {"ushort", 2, KIND_UNSIGNED}, {"uint", 4, KIND_UNSIGNED},
    {"float", 4, KIND_FLOAT},     {"double", 8, KIND_FLOAT},
    {"int8", 1, KIND_SIGNED},     {"uint8", 1, KIND_UNSIGNED},  {"int16", 2, KIND_SIGNED},
    {"uint16", 2, KIND_UNSIGNED}, {"int32", 4, KIND_SIGNED},    {"uint32", 4, KIND_UNSIGNED},
    {"float32", 4, KIND_FLOAT},   {"float64", 8, KIND_FLOAT},
};

inline bool is_valid_type(int code) { return code >= 1 && code < PLY_TYPE_COUNT; }

// The classic code a code behaves like (int8 like char, ..., float64 like double).
inline int classic_type(int code) {
    static const int classic[PLY_TYPE_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 4, 2, 5, 3, 6, 7, 8};
    return is_valid_type(code) ? classic[code] : 0;
}

inline bool same_representation(int a, int b) { return classic_type(a) == classic_type(b) && classic_type(a) != 0; }

// A value on its way between two types: the same quantity as signed, unsigned
// and floating point, so that every destination type takes the view it needs.
struct PlyValue {
    int32_t i;
    uint32_t u;
    double d;
};

// Float-to-integer truncation toward zero, saturating where the plain cast
// would be undefined (out of range, NaN).
inline int32_t truncate_to_int32(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

inline int64_t truncate_to_int64(double value) {
    if (!(value == value)) return 0;
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// Double to float, going to infinity beyond the float range (where the plain
// conversion is undefined).
inline float to_float(double value) {
    if (value > double(FLT_MAX)) return HUGE_VALF;
    if (value < -double(FLT_MAX)) return -HUGE_VALF;
    return static_cast<float>(value);
}

inline PlyValue signed_value(int32_t value) { return {value, static_cast<uint32_t>(value), double(value)}; }

inline PlyValue unsigned_value(uint32_t value) { return {static_cast<int32_t>(value), value, double(value)}; }

inline PlyValue float_value(double value) {
    return {truncate_to_int32(value), static_cast<uint32_t>(truncate_to_int64(value)), value};
}

// Reads a value of a valid type from memory; false for an invalid code.
inline bool load_value(const unsigned char* source, int type, PlyValue& value) {
    switch (type) {
    case PLY_TYPE_CHAR: case PLY_TYPE_INT8: {
        int8_t v; memcpy(&v, source, 1); value = signed_value(v); return true;
    }
    case PLY_TYPE_SHORT: case PLY_TYPE_INT16: {
        int16_t v; memcpy(&v, source, 2); value = signed_value(v); return true;
    }
    case PLY_TYPE_INT: case PLY_TYPE_INT32: {
        int32_t v; memcpy(&v, source, 4); value = signed_value(v); return true;
    }
    case PLY_TYPE_UCHAR: case PLY_TYPE_UINT8: {
        uint8_t v; memcpy(&v, source, 1); value = unsigned_value(v); return true;
    }
    case PLY_TYPE_USHORT: case PLY_TYPE_UINT16: {
        uint16_t v; memcpy(&v, source, 2); value = unsigned_value(v); return true;
    }
    case PLY_TYPE_UINT: case PLY_TYPE_UINT32: {
        uint32_t v; memcpy(&v, source, 4); value = unsigned_value(v); return true;
    }
    case PLY_TYPE_FLOAT: case PLY_TYPE_FLOAT32: {
        float v; memcpy(&v, source, 4); value = float_value(v); return true;
    }
    case PLY_TYPE_DOUBLE: case PLY_TYPE_FLOAT64: {
        double v; memcpy(&v, source, 8); value = float_value(v); return true;
    }
    default:
        return false;
    }
}

// Writes a value as a valid type into memory; false for an invalid code.
inline bool save_value(unsigned char* destination, int type, const PlyValue& value) {
    switch (type) {
    case PLY_TYPE_CHAR: case PLY_TYPE_INT8: {
        uint8_t v = static_cast<uint8_t>(value.i); memcpy(destination, &v, 1); return true;
    }
    case PLY_TYPE_SHORT: case PLY_TYPE_INT16: {
        uint16_t v = static_cast<uint16_t>(value.i); memcpy(destination, &v, 2); return true;
    }
    case PLY_TYPE_INT: case PLY_TYPE_INT32:
        memcpy(destination, &value.i, 4); return true;
    case PLY_TYPE_UCHAR: case PLY_TYPE_UINT8: {
        uint8_t v = static_cast<uint8_t>(value.u); memcpy(destination, &v, 1); return true;
    }
    case PLY_TYPE_USHORT: case PLY_TYPE_UINT16: {
        uint16_t v = static_cast<uint16_t>(value.u); memcpy(destination, &v, 2); return true;
    }
    case PLY_TYPE_UINT: case PLY_TYPE_UINT32:
        memcpy(destination, &value.u, 4); return true;
    case PLY_TYPE_FLOAT: case PLY_TYPE_FLOAT32: {
        float v = to_float(value.d); memcpy(destination, &v, 4); return true;
    }
    case PLY_TYPE_DOUBLE: case PLY_TYPE_FLOAT64:
        memcpy(destination, &value.d, 8); return true;
    default:
        return false;
    }
}

inline void reverse_bytes(unsigned char* bytes, int size) {
    for (int a = 0, b = size - 1; a < b; ++a, --b) {
        unsigned char swap = bytes[a];
        bytes[a] = bytes[b];
        bytes[b] = swap;
    }
}

// Copies one value of 1, 2, 4 or 8 bytes, reversing its byte order on request.
// Fixed-size copies let the compiler turn each case into a load and a store.
inline void copy_value_bytes(unsigned char* destination, const unsigned char* source, int size, bool reverse) {
    switch (size) {
    case 1: *destination = *source; return;
    case 2: {
        uint16_t v; memcpy(&v, source, 2);
        if (reverse) v = __builtin_bswap16(v);
        memcpy(destination, &v, 2); return;
    }
    case 4: {
        uint32_t v; memcpy(&v, source, 4);
        if (reverse) v = __builtin_bswap32(v);
        memcpy(destination, &v, 4); return;
    }
    default: {
        uint64_t v; memcpy(&v, source, 8);
        if (reverse) v = __builtin_bswap64(v);
        memcpy(destination, &v, 8); return;
    }
    }
}

// The number of items a list count announces, or -1 when it is negative or
// beyond what a 32-bit count can hold.
inline long long list_length_of(const PlyValue& count, int countType) {
    if (typeTable[countType].kind == KIND_UNSIGNED)
        return count.u > uint32_t(INT32_MAX) ? -1 : (long long)count.u;
    return count.i < 0 ? -1 : (long long)count.i;
}

inline PlyValue get_stored_item(const void* source, int type) {
    PlyValue value{};
    if (!load_value(static_cast<const unsigned char*>(source), type, value))
        fail("get_stored_item: bad type = %d\n", type);
    return value;
}

inline void store_item(void* destination, int type, const PlyValue& value) {
    if (!save_value(static_cast<unsigned char*>(destination), type, value))
        fail("store_item: bad type = %d\n", type);
}

// Whether a list length can be held by a count type without being cut.
inline bool count_fits(long long length, int type) {
    if (!is_valid_type(type)) return true;  // store_item reports the bad type
    const int size = typeTable[type].size;
    if (typeTable[type].kind == KIND_FLOAT || size >= 4) return true;
    const int bits = 8 * size - (typeTable[type].kind == KIND_SIGNED ? 1 : 0);
    return length < (1LL << bits);
}

}  // namespace ply_detail
