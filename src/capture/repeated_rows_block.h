// Deflate blocks for runs of rows that repeat the row above: after the Up filter each is its
// filter byte and zeros, so the block is written directly, a few bits per 258 bytes, with no
// work per byte. On desktops a third or more of the rows are such rows (the background between
// and below windows), and libdeflate spends the same time on them per byte as on any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// The raw deflate coding of `rows` scanlines of filter byte 2 (Up) and `rowBytes` zeros (at
// least 1): one block with its own Huffman codes, whose matches reach back one byte, so it
// needs nothing before it. Not final: followed by an empty stored block, so it ends on a byte
// boundary and anything may follow. Final: the stream's last block, padded to a byte.
std::vector<std::uint8_t> repeatedRowsBlock(std::size_t rowBytes, std::size_t rows, bool final);

}  // namespace velmora
