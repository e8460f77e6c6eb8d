// Turns the readable starter table into the 190-byte best-times file, so the
// repository keeps text a reviewer can read and the build makes the bytes.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "besttimes/record/best_time_record.h"

namespace {

struct Row {
  long seconds = 0;
  std::string name;
};

// Splits a line into its leading seconds and the rest as the name, so "95 Jan Smit" gives 95 and
// "Jan Smit". The name limit counts bytes, so an accented UTF-8 letter uses two. The INT32_MAX
// bound lets main narrow the seconds without loss.
bool parseRow(const std::string& line, Row& row) {
  std::istringstream in(line);
  if (!(in >> row.seconds)) return false;
  in >> std::ws;
  std::getline(in, row.name);
  return !row.name.empty() && row.name.size() <= std::size_t{toetsrap::kNameBytes} &&
         row.seconds >= 0 && row.seconds <= INT32_MAX;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: starter_table TABLE.txt OUTPUT\n";
    return 2;
  }
  std::ifstream table(argv[1]);
  if (!table) {
    std::cerr << "starter_table: cannot read the table " << argv[1] << "\n";
    return 1;
  }
  std::vector<Row> rows;
  std::string line;
  for (int lineNumber = 1; std::getline(table, line); ++lineNumber) {
    // A # marks a comment only in the first column. Skipped lines still advance lineNumber, so
    // messages match the text file.
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    Row row;
    if (!parseRow(line, row)) {
      std::cerr << argv[1] << ":" << lineNumber
                << ": expected seconds and a name of 1 to 15 bytes\n";
      return 1;
    }
    // Equal times may follow each other; 80 after 95 is refused.
    if (!rows.empty() && row.seconds < rows.back().seconds) {
      std::cerr << argv[1] << ":" << lineNumber << ": times must not fall from rank to rank\n";
      return 1;
    }
    rows.push_back(row);
  }
  // Checked before the output is opened, so a refused table leaves an existing output file
  // untouched.
  if (rows.size() != std::size_t{toetsrap::kRecords}) {
    std::cerr << argv[1] << ": expected " << toetsrap::kRecords << " ranks, found " << rows.size()
              << "\n";
    return 1;
  }

  std::string bytes;
  for (const Row& row : rows)
    bytes += toetsrap::recordBytes(row.name, static_cast<std::int32_t>(row.seconds));
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << bytes;
  // The flush pushes out buffered bytes, so a full disk shows here; a failed open is caught by the
  // same test.
  if (!out.flush()) {
    std::cerr << "starter_table: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
