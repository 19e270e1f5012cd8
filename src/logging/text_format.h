// printf-style formatting into a std::string, for the many status and trace lines whose wording is
// given as a format.
#pragma once

#include <cstdarg>
#include <initializer_list>
#include <string>
#include <string_view>

[[nodiscard]] std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[nodiscard]] std::string FormatTextV(const char* format, va_list args);

// One piece of a line built by hand: a text, or a whole number written as "%d" and "%ld" write it.
// Its constructors are implicit, so that a line's pieces are written as a list.
class TextPiece {
 public:
  TextPiece(const char* text) : text_(text) {}
  TextPiece(std::string_view text) : text_(text) {}
  TextPiece(long number) : number_(number), is_number_(true) {}
  TextPiece(int number) : number_(number), is_number_(true) {}

  void AppendTo(std::string& line) const;

 private:
  std::string_view text_;
  long number_ = 0;
  bool is_number_ = false;
};

// Makes line the pieces one after another, keeping its storage: for the lines written for every
// sub-packet, where a printf per line would cost more than the work the line reports.
void AssignPieces(std::string& line, std::initializer_list<TextPiece> pieces);
