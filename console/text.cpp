#include "console/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "console/failure.h"
#include "platform/ascii.h"

namespace console {

namespace {

// The string space: a fixed buffer cut into blocks whose sizes are powers
// of two. A block given back goes on the list of its size and is handed
// out again before new room is cut, so that a long run never grows; nothing
// is taken from the heap once the space is reserved. (The characters of a
// short text live in the text itself and need no block.)
class StringSpace final : public std::pmr::memory_resource {
 public:
  static StringSpace* Create(size_t bytes) {
    std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[bytes]);
    if (!buffer) return nullptr;
    return new (std::nothrow) StringSpace(std::move(buffer), bytes);
  }

  /// Gives the space up: its memory goes when its last text does. The
  /// object itself stays, since empty texts made in it still name it.
  void Retire() {
    retired_ = true;
    if (live_ == 0) Release();
  }

 private:
  // Blocks of 2^kSmallestShift to 2^kLargestShift bytes; the largest holds
  // the longest text with room to grow to twice its size, as a string
  // grows.
  static constexpr unsigned kSmallestShift = 5;
  static constexpr unsigned kLargestShift = 16;
  static_assert(size_t{1} << kLargestShift >= 2 * (kMaxTextLength + 1));

  // A block on the list of its size.
  struct FreeBlock {
    FreeBlock* next;
  };

  StringSpace(std::unique_ptr<std::byte[]> buffer, size_t bytes)
      : buffer_(std::move(buffer)), size_(bytes) {}
  ~StringSpace() override = default;

  // Nothing is handed out after this.
  void Release() {
    buffer_.reset();
    free_ = {};
    used_ = size_;
  }

  static unsigned ShiftOf(size_t bytes) {
    if (bytes <= size_t{1} << kSmallestShift) return kSmallestShift;
    return static_cast<unsigned>(std::bit_width(bytes - 1));
  }

  void* do_allocate(size_t bytes, size_t alignment) override {
    const unsigned shift = ShiftOf(bytes);
    // Every block starts at a multiple of the smallest size from the
    // buffer's start, which new aligns for any type.
    if (shift > kLargestShift || alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      throw std::bad_alloc();
    }
    void* block = free_[shift];
    if (block != nullptr) {
      free_[shift] = free_[shift]->next;
    } else {
      const size_t size = size_t{1} << shift;
      if (size > size_ - used_) throw std::bad_alloc();  // the space is full
      block = buffer_.get() + used_;
      used_ += size;
    }
    ++live_;
    return block;
  }
  void do_deallocate(void* p, size_t bytes, size_t) override {
    const unsigned shift = ShiftOf(bytes);
    free_[shift] = ::new (p) FreeBlock{free_[shift]};
    if (--live_ == 0 && retired_) Release();
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::unique_ptr<std::byte[]> buffer_;
  size_t size_;
  // The bytes of the buffer cut into blocks so far.
  size_t used_ = 0;
  std::array<FreeBlock*, kLargestShift + 1> free_{};
  size_t live_ = 0;
  bool retired_ = false;
};

StringSpace* g_space = nullptr;

// Spaces given up, kept so that texts naming them stay valid.
std::vector<StringSpace*>& RetiredSpaces() {
  static auto* spaces = new std::vector<StringSpace*>();
  return *spaces;
}

std::pmr::polymorphic_allocator<char> Allocator() {
  if (g_space == nullptr)
    return std::pmr::polymorphic_allocator<char>(std::pmr::null_memory_resource());
  return std::pmr::polymorphic_allocator<char>(g_space);
}

// Builds characters in the string space; a full space is a failure.
template <class Fill>
std::pmr::string Make(Fill&& fill, const Where& where) {
  std::pmr::string chars(Allocator());
  bool full = false;
  try {
    fill(chars);
  } catch (const std::bad_alloc&) {
    full = true;
  }
  if (full) Fail(Failure::kOutOfStringSpace, where);
  return chars;
}

}  // namespace

bool ReserveStringSpace(size_t bytes) {
  StringSpace* space = StringSpace::Create(bytes);
  if (space == nullptr) return false;
  if (g_space != nullptr) {
    RetiredSpaces().push_back(g_space);
    g_space->Retire();
  }
  g_space = space;
  return true;
}

Text::Text() noexcept : chars_(Allocator()) {}

Text::Text(std::string_view chars, Where where) : chars_(Made(chars, where)) {}

Text::Text(size_t length, char fill, Where where)
    : chars_(Make([&](std::pmr::string& s) { s.assign(length, fill); }, where)) {}

Text::Text(const Text& other) : chars_(Made(other.view(), Where::current())) {}

Text::Text(Text&& other) noexcept : chars_(std::move(other.chars_)) {}

Text& Text::operator=(const Text& other) {
  if (this != &other) Assign(other.view(), Where::current());
  return *this;
}

Text& Text::operator=(Text&& other) {
  if (this == &other) return *this;
  if (chars_.get_allocator() == Allocator() && other.chars_.get_allocator() == Allocator()) {
    chars_ = std::move(other.chars_);
  } else {
    Assign(other.view(), Where::current());  // another space: copy into the one in force
  }
  return *this;
}

Text::~Text() = default;

void Text::Assign(std::string_view chars, Where where) {
  std::pmr::string fresh = Make([&](std::pmr::string& s) { s.assign(chars); }, where);
  // The text always ends up in the space in force, whichever it came from.
  std::destroy_at(&chars_);
  std::construct_at(&chars_, std::move(fresh));
}

void CheckTextLength(size_t length, Where where) {
  if (length > kMaxTextLength) Fail(Failure::kIllegalFunctionCall, where);
}

std::pmr::string Text::Made(std::string_view chars, const Where& where) {
  CheckTextLength(chars.size(), where);
  try {
    // Made at its size in one step, with no empty string first.
    return std::pmr::string(chars, Allocator());
  } catch (const std::bad_alloc&) {
  }
  Fail(Failure::kOutOfStringSpace, where);
}

Text Join(const Text& first, const Text& second, Where where) {
  CheckTextLength(first.view().size() + second.view().size(), where);
  return Text(Make(
      [&](std::pmr::string& s) {
        // Room for both first: one allocation at most, each character
        // copied once.
        s.reserve(first.view().size() + second.view().size());
        s.append(first.view());
        s.append(second.view());
      },
      where));
}

Text Join(Text&& first, const Text& second, Where where) {
  // A text made in a space given up since is joined as any other, so that
  // the joined text is made in the space in force.
  if (first.chars_.get_allocator() != Allocator()) return Join(first, second, where);
  CheckTextLength(first.view().size() + second.view().size(), where);
  bool full = false;
  try {
    first.chars_.append(second.view());
  } catch (const std::bad_alloc&) {
    full = true;
  }
  if (full) Fail(Failure::kOutOfStringSpace, where);
  return std::move(first);
}

Text Left(const Text& text, int16_t n, Where where) {
  if (n < 0) Fail(Failure::kIllegalFunctionCall, where);
  return Text(text.view().substr(0, static_cast<size_t>(n)), where);
}

Text Right(const Text& text, int16_t n, Where where) {
  if (n < 0) Fail(Failure::kIllegalFunctionCall, where);
  const size_t keep = std::min(static_cast<size_t>(n), text.view().size());
  return Text(text.view().substr(text.view().size() - keep), where);
}

int16_t Length(const Text& text) { return text.length(); }

int16_t Instr(const Text& searched, const Text& sought) {
  if (searched.empty()) return 0;
  const size_t at = searched.view().find(sought.view());
  return at == std::string_view::npos ? int16_t{0} : static_cast<int16_t>(at + 1);
}

Text Blanks(int16_t n, Where where) {
  if (n < 0) Fail(Failure::kIllegalFunctionCall, where);
  return Text(static_cast<size_t>(n), ' ', where);
}

Text UpperCase(const Text& text, Where where) { return UpperCase(Text(text.view(), where), where); }

Text UpperCase(Text&& text, Where) {
  for (char& c : text.chars_) c = platform::FoldAscii(c);
  return std::move(text);
}

bool LeftUpperCaseEquals(const Text& text, int16_t n, std::string_view upper, Where where) {
  if (n < 0) Fail(Failure::kIllegalFunctionCall, where);
  const std::string_view left = text.view().substr(0, static_cast<size_t>(n));
  if (left.size() != upper.size()) return false;
  return std::ranges::equal(left, upper, {}, platform::FoldAscii);
}

Text TrimRight(const Text& text, Where where) {
  std::string_view chars = text.view();
  while (!chars.empty() && chars.back() == ' ') chars.remove_suffix(1);
  return Text(chars, where);
}

}  // namespace console
