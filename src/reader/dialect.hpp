// The dialect of a file, chosen from what it starts with: text or not, and
// how its first data line separates its ids.
#pragma once

#include <cstdint>
#include <string_view>

#include "lexing.hpp"

namespace mrvk::reader {

/// Refuses input whose first bytes (after a byte order mark) are not text:
/// compressed or binary data, or lines ended by CRs alone.
void refuse_non_text(std::string_view start);

/// Refuses a first data line that starts as XML (GraphML, GEXF) or JSON does.
void refuse_markup(std::string_view content, std::uint64_t line);

/// Sets dialect's format and delimiter from the first data line, numbered
/// `line`: a ';' outside quotes makes it ';'-separated (European CSV, with
/// decimal commas in later fields) and a comma comma-separated, the one whose
/// first two ids hold none of the other when the line has both; else a tab
/// makes it tab-separated, else it is whitespace-separated. Throws
/// Edge_File_Error, with the delimiters that would read it, for a line that
/// reads two ways.
void choose_dialect(std::string_view line, std::uint64_t number, Dialect& dialect);

}  // namespace mrvk::reader
