// Where a raw deflate stream ends, found by walking its blocks without producing output. The PNG
// encoder compresses row bands apart and joins them into one stream: each band but the last needs
// its final block marked as not final and a byte boundary after it, and deflate streams say where
// their blocks start and end only in the bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora {

struct DeflateStreamEnd {
  std::size_t finalBlockBit = 0;  // bit offset of the final block's first header bit (BFINAL)
  std::size_t endBit = 0;         // bit offset just past the final block
};

// Bits count from the least significant bit of each byte, as deflate packs them. Empty for data
// that is not a whole deflate stream: a reserved block type or code, a stored length that does not
// match its complement, a code set that cannot be decoded, or a stream that runs past the data.
// Back-references are not checked against the data before them.
std::optional<DeflateStreamEnd> findDeflateStreamEnd(const std::uint8_t* data, std::size_t size);

}  // namespace velmora
