// The 80x25 text screen as the program sees it: a code page 437 byte and a
// colour attribute per cell, plus the cursor. Both machines render from this.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace toetsrap {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;  // background * 16 + foreground
  bool operator==(const Cell&) const = default;
};

struct Screen {
  std::array<Cell, kRows * kColumns> cells{};
  int cursorRow = 1;     // 1-25
  int cursorColumn = 1;  // 1-80
  bool cursorVisible = false;
  std::uint64_t generation = 0;  // bumped on every change, so renderers can skip
  // Per row, the generation of its last change, so that renderers can skip
  // unchanged rows without reading them. Code that writes cells directly and
  // bumps only generation leaves these as they were: then every row counts.
  std::array<std::uint64_t, kRows> rowGenerations{};

  Cell& at(int row, int column) { return cells[(row - 1) * kColumns + (column - 1)]; }
  const Cell& at(int row, int column) const { return cells[(row - 1) * kColumns + (column - 1)]; }
};

inline int foregroundOf(std::uint8_t attr) { return attr & 0x0F; }
inline int backgroundOf(std::uint8_t attr) { return (attr >> 4) & 0x07; }

}  // namespace toetsrap
