// Text: the program's counted string of 8-bit characters, 0 to 32767 of
// them, living in the string space, a region of fixed size reserved at
// start-up. Texts are values: every operation gives a new text and leaves
// its arguments unchanged. Operations that cannot be carried out (a text
// that would be too long, a negative count, a full string space) end the
// program with the failure report; the report names the place of the call
// that failed, which is why the operations take a source location.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace console {

inline constexpr int kMaxTextLength = 32767;

using Where = std::source_location;

class Text {
 public:
  /// The empty text; takes no room.
  Text() noexcept;
  /// A text holding `chars` (at most 32767 of them).
  Text(std::string_view chars, Where where = Where::current());  // NOLINT: implicit by design
  Text(const char* chars, Where where = Where::current())        // NOLINT: implicit by design
      : Text(std::string_view(chars), where) {}
  Text(const std::string& chars, Where where = Where::current())  // NOLINT: implicit by design
      : Text(std::string_view(chars), where) {}
  Text(const Text& other);
  Text(Text&& other) noexcept;
  Text& operator=(const Text& other);
  Text& operator=(Text&& other);
  ~Text();

  std::string_view view() const { return chars_; }
  /// The characters, for a routine that hands text back by writing them in
  /// place (a caller-sized string): the length never changes.
  std::span<char> chars() { return {chars_.data(), chars_.size()}; }
  int16_t length() const { return static_cast<int16_t>(chars_.size()); }
  bool empty() const { return chars_.empty(); }
  char operator[](size_t i) const { return chars_[i]; }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }

 private:
  friend Text Join(const Text&, const Text&, Where);
  friend Text Join(Text&&, const Text&, Where);
  friend Text UpperCase(Text&&, Where);
  friend Text Blanks(int16_t, Where);
  /// `length` copies of `fill`, to be written in place by the operation.
  Text(size_t length, char fill, Where where);
  /// A text of characters made by an operation.
  explicit Text(std::pmr::string chars) noexcept : chars_(std::move(chars)) {}
  void Assign(std::string_view chars, Where where);
  // The characters of a new text, in the space in force.
  static std::pmr::string Made(std::string_view chars, const Where& where);
  std::pmr::string chars_;
};

/// Ends the program with "Illegal function call" where a text of `length`
/// characters would be longer than a text can be.
void CheckTextLength(size_t length, Where where);

/// The first followed by the second; their lengths must not add up to more
/// than 32767.
Text Join(const Text& first, const Text& second, Where where = Where::current());
/// The same for a first text that is given up (a text just made): the
/// second is added to its own characters.
Text Join(Text&& first, const Text& second, Where where = Where::current());
/// The first n characters (all of them when n is at least the length).
Text Left(const Text& text, int16_t n, Where where = Where::current());
/// The last n characters (all of them when n is at least the length).
Text Right(const Text& text, int16_t n, Where where = Where::current());
/// The number of characters.
int16_t Length(const Text& text);
/// The 1-based position of the first occurrence of `sought` in `searched`,
/// byte for byte; 0 when there is none or `searched` is empty; 1 for an
/// empty `sought` in a non-empty `searched`.
int16_t Instr(const Text& searched, const Text& sought);
/// A text of n blanks.
Text Blanks(int16_t n, Where where = Where::current());
/// A copy with the letters a to z made A to Z; other bytes unchanged.
Text UpperCase(const Text& text, Where where = Where::current());
/// The same for a text that is given up (a text just made): its own
/// characters are folded and it is answered, with nothing copied.
Text UpperCase(Text&& text, Where where = Where::current());
/// A copy without the blanks (20h) at its end.
Text TrimRight(const Text& text, Where where = Where::current());
/// Whether UpperCase(Left(text, n)) == `upper`, answered without making
/// either text (for a test made once per archive member); a negative count
/// fails as Left does.
bool LeftUpperCaseEquals(const Text& text, int16_t n, std::string_view upper,
                         Where where = Where::current());

/// The string space: reserves `bytes` for texts and makes it the space in
/// force; answers false (and changes nothing) when the memory cannot be
/// had. A space given up while texts still live in it lasts until the last
/// of them is gone.
bool ReserveStringSpace(size_t bytes);

}  // namespace console
