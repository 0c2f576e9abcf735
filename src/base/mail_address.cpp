/*
 * Reads one mail address by moving a cursor over a view of the input. ParseMailAddress tries the
 * bare form first, then starts again for an optional name and an address in angle brackets. Both
 * forms go through AddrSpec, which builds on Atom, Quoted and SkipCFWS. A failed read may leave
 * the cursor advanced, so the caller has to give up or reset it before it tries another form.
 */
#include "base/mail_address.h"

#include "base/text.h"

namespace korvane::base {
namespace {

constexpr std::string_view kSpecials = "()<>[]:;@\\,\".";

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  bool AtEnd() const { return pos_ == s_.size(); }
  size_t Pos() const { return pos_; }
  void Reset(size_t pos) { pos_ = pos; }
  bool Take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Blanks, line folds and (nested) comments; false for an unclosed comment.
  bool SkipCFWS() {
    for (;;) {
      while (pos_ < s_.size() &&
             (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
        ++pos_;
      if (pos_ == s_.size() || s_[pos_] != '(') return true;
      if (!skipComment()) return false;
    }
  }

  // An atom; with `dot` a dot-atom, whose dots must separate non-empty atoms.
  bool Atom(bool dot, std::string& out) {
    const size_t start = pos_;
    while (pos_ < s_.size()) {
      const DecodedRune r = DecodeRune(s_.substr(pos_));
      // A byte that is not UTF-8 decodes as kRuneError with width 1; a genuine U+FFFD has width 3
      // and passes, like other runes beyond ASCII.
      if (r.rune == kRuneError && r.width == 1) return false;
      if (r.width == 1 && !atext(s_[pos_], dot)) break;
      pos_ += r.width;
    }
    out.assign(s_.substr(start, pos_ - start));
    if (out.empty()) return false;
    return !dot || (out.front() != '.' && out.back() != '.' && out.find("..") == std::string::npos);
  }

  // A quoted string; like atoms it must be UTF-8, and controls other than a
  // tab (DEL included) are refused, escaped or not.
  bool Quoted(std::string& out) {
    if (!Take('"')) return false;
    out.clear();
    while (pos_ < s_.size()) {
      if (s_[pos_] == '"') {
        ++pos_;
        return true;
      }
      // Steps past the backslash so that the next rune is taken as it stands, even a quote: "a\"b"
      // reads as a"b. A backslash at the very end fails.
      if (s_[pos_] == '\\' && ++pos_ == s_.size()) return false;
      const DecodedRune r = DecodeRune(s_.substr(pos_));
      if (r.rune == kRuneError && r.width == 1) return false;
      const auto u = static_cast<unsigned char>(s_[pos_]);
      if (r.width == 1 && ((u < 0x20 && u != '\t') || u == 0x7f)) return false;
      out.append(s_.substr(pos_, r.width));
      pos_ += r.width;
    }
    return false;
  }

  // Joins the local part and domain without quotes: "a b"@x gives a b@x. The domain must be a
  // dot-atom, so a bracketed literal is refused. `out` is set only on success.
  bool AddrSpec(std::string& out) {
    std::string local, domain;
    if (!SkipCFWS()) return false;
    if (pos_ < s_.size() && s_[pos_] == '"') {
      if (!Quoted(local) || local.empty()) return false;
    } else if (!Atom(true, local)) {
      return false;
    }
    if (!SkipCFWS() || !Take('@') || !SkipCFWS() || !Atom(true, domain) || !SkipCFWS()) return false;
    out = local + "@" + domain;
    return true;
  }

  // Words (atoms, quoted strings, obsolete dots) up to the angle bracket.
  bool Phrase(std::string& out) {
    std::string word;
    for (;;) {
      if (!SkipCFWS()) return false;
      if (pos_ < s_.size() && s_[pos_] == '"') {
        if (!Quoted(word)) return false;
      } else if (!Atom(true, word) && !(Take('.') && (word = ".", true))) {
        return !out.empty();
      }
      if (!out.empty()) out += ' ';
      out += word;
    }
  }

 private:
  static bool atext(char c, bool dot) {
    if (c == '.') return dot;
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && kSpecials.find(c) == std::string_view::npos;
  }

  // Expects the cursor on the opening parenthesis, which raises depth to 1. In (a(b)c) depth goes
  // 1, 2, 1, 0, and only the last closing one ends the comment.
  bool skipComment() {
    int depth = 0;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '\\') {
        if (pos_ == s_.size()) return false;
        ++pos_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return true;
      }
    }
    return false;
  }

  // Only a view: the text must outlive the parser.
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::expected<MailAddress, Error> ParseMailAddress(std::string_view text) {
  Parser p(text);
  MailAddress out;
  if (p.AddrSpec(out.Address) && p.AtEnd()) return out;
  p.Reset(0);
  // The first try may have filled Address before it met trailing text, as in "a@b c".
  out = {};
  // A display name is optional before the angle brackets.
  const size_t start = p.Pos();
  if (!p.Phrase(out.Name)) {
    p.Reset(start);
    out.Name.clear();
  }
  if (!p.SkipCFWS() || !p.Take('<') || !p.AddrSpec(out.Address) || !p.Take('>') || !p.SkipCFWS() ||
      !p.AtEnd())
    return std::unexpected(Error("mail: not a single address: " + std::string(text)));
  return out;
}

}  // namespace korvane::base
