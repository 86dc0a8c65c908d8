// The text of a file's description, made into the catalogue's two forms.
//
// The text is taken byte for byte as code page 437. Lines end in CR LF, LF
// or CR. NUL and every other control character except ESC (which the
// board's ANSI colours need) read as a blank. Nothing here fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The most lines that a long description keeps.
inline constexpr std::size_t kLongDescriptionLines = 20;

struct FileDescription {
  // The first line that holds a letter or a digit (else the first that
  // is not blank), without its ANSI escape sequences and its leading and
  // trailing blanks, cut to the width asked for; case kept. A frame or a
  // row of graphics above the title is passed over.
  std::string shortDescription;
  // The first kLongDescriptionLines lines without their trailing blanks,
  // and without the blank lines that then end them, joined by CR LF. The
  // caller appends CR LF CR LF and the footer.
  std::string longLines;
};

// Returns both forms of `text`, the short one at most `width` bytes.
FileDescription Compose(std::string_view text, std::size_t width);

// Whether `text` has a line that is not blank: a description at all.
bool HasText(std::string_view text);

// Returns the lines of `text`, split at CR LF, LF or CR; a line end at the
// very end opens no further line.
std::vector<std::string_view> SplitLines(std::string_view text);

// Returns `line` with each control character other than ESC made a blank.
std::string Cleaned(std::string_view line);

// Returns `line` without its ANSI escape sequences (ESC "[", parameters,
// a final letter) and without any other ESC.
std::string WithoutEscapes(std::string_view line);

}  // namespace quillet
