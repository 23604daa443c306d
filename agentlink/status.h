// The structured status records: packing a StatusRecord into the flat wire record and unpacking
// an answer back into it. Shared by the synchronous and asynchronous calls.
#pragma once

#include <cstdint>

#include "orvex/status.h"

namespace orvex {

inline constexpr uint32_t kWireSize = ORVEX_WIRE_SIZE;
inline constexpr uint32_t kWireHeaderSize = 24;  // up to the fixed body
inline constexpr uint32_t kWireAreaStart = 68;   // where the data areas begin
inline constexpr uint32_t kPlainPackedSize = 92;

// Wire header offsets (little-endian words).
inline constexpr uint32_t kWireFirst = 4;
inline constexpr uint32_t kWireSecond = 8;
inline constexpr uint32_t kWireCode = 10;
inline constexpr uint32_t kWireStatus = 16;
inline constexpr uint32_t kWireThird = 20;

// The part of the record an answer clears and refills: 64 or 92 bytes; 0 for a code the
// structured form does not carry.
uint32_t status_record_size(int16_t code);

// Packs `record` into a new zero-filled wire buffer of kWireSize bytes from the platform heap.
// On success returns true with the buffer and the number of bytes to send (92 for the plain
// codes, kWireSize for the others). False for a code outside the tables, an input block that does
// not fit the wire record, or no memory; nothing is allocated then.
bool status_pack(const StatusRecord* record, uint8_t** wire, uint32_t* length);

// Unpacks `n` answer bytes from `wire` (a buffer from status_pack) into `record`, and frees the
// buffer, except after an empty answer that left pointer fields pointing into it, where the
// record keeps it in `retained` (Orvex_StatusRelease frees it). Only what arrived is unpacked: a
// field or area whose bytes lie beyond `n` keeps what the record or the caller's buffer held (an
// answer that ends early still hands over its status). Returns 0, or PARAM_ERROR for a malformed
// answer, of which nothing is unpacked: the record keeps its fields and buffers and its status
// field receives PARAM_ERROR. Does nothing when `wire` is the record itself.
int32_t status_unpack(StatusRecord* record, uint8_t* wire, uint32_t n);

// Frees the buffer an empty answer left in `retained` and clears the pointer fields into it.
void status_release(StatusRecord* record);

// One transaction with a flat record of kWireSize bytes, which also receives the answer.
int32_t status_flat(uint32_t op, void* record);

}  // namespace orvex
