/*
 * Turns script text into setter calls and located mistakes, and reads script files from disk.
 * ParseScript cuts the text into physical lines and gives each to a new LineParser; the open block
 * and the count of suggestions left belong to ParseScript and are passed by pointer, so they carry
 * over between lines. Inside a line, Parse handles triggers and braces, Call reads one setter
 * call, and ConvertArgument checks an argument against its parameter. A mistake is recorded and
 * its call dropped, then parsing resumes further on, so one run can report many mistakes.
 */
#include "host/embed/script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace qv::cli {
namespace {

// Scripts are hand-written; anything this large is a wrong file, not a script.
constexpr off_t kMaxScriptBytes = 16 << 20;
// Inclusive limit, 2 to the power 40: ParseTrigger refuses only frame numbers above it.
constexpr int64_t kMaxTriggerFrame = int64_t{1} << 40;
constexpr double kMaxTriggerSeconds = 1e9;
// A suggestion compares the name with every setter's name, at a cost of its length times
// theirs: a large file of unknown names would take minutes. Only the first names of a
// plausible length get one.
constexpr int kMaxSuggestions = 100;
constexpr size_t kMaxSuggestedName = 64;

// The kind is kept beside the text because 5 and "5" hold the same characters, yet only the first
// is a number and only the second a string. `column` counts from 0; Error adds the 1.
struct Token {
  enum class Kind { Word, String };
  Kind kind = Kind::Word;
  size_t column = 0;
  std::string text;  // Word: as written; String: decoded bytes
  bool bad = false;  // a string whose escapes were reported already
};

// A carriage return is not a blank: ParseScript strips one at the end of a line, and one elsewhere
// becomes part of a word.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Returns -1 for anything that is not a hex digit, so callers test for a negative result.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The casts to unsigned char are needed: passing a negative char, such as a UTF-8 byte where char
// is signed, to isalpha or isalnum is undefined.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// Bad and OutOfRange stay apart so that ConvertArgument can tell a malformed number from one that
// is well formed but too large.
enum class NumberResult { Ok, Bad, OutOfRange };

// Decimal or 0x hex, optional leading '-'. Values beyond 64 bits are out of range.
NumberResult ParseInteger(std::string_view s, int64_t* value) {
  // A leading '+' is taken as well, and the sign comes before the base prefix: "-0x10" gives -16.
  // `*value` is written only when the result is Ok.
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Catches an empty word, a lone sign and a bare "0x", which have no digits left at this point.
  if (s.empty()) return NumberResult::Bad;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : s) {
    int digit = base == 16 ? HexValue(c) : (IsDigit(c) ? c - '0' : -1);
    if (digit < 0) return NumberResult::Bad;
    // Tests before multiplying, since unsigned arithmetic would wrap without notice. After an
    // overflow the loop still runs on, so a later character that is no digit makes the result Bad,
    // not OutOfRange.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
      overflow = true;
    else
      magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  // The magnitude may not exceed the largest int64_t, which keeps the negation below from
  // overflowing; the lowest int64_t itself therefore counts as out of range.
  if (overflow || magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return NumberResult::OutOfRange;
  *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return NumberResult::Ok;
}

// A block being read: its lines may run over several physical lines.
struct OpenBlock {
  // While this is set, Parse reads the text as block content, also on the physical lines that
  // follow.
  bool open = false;
  ScriptTrigger when;
  int line = 0;      // where its '{' is
  size_t column = 0;
  // Copied to ScriptLine::block of the calls inside; Open sets it above 0.
  int number = 0;
  int nested = 0;    // '{' inside it, reported; their '}' close nothing
};

bool IsPunctuation(char c) { return c == ';' || c == '{' || c == '}'; }

// Reads one physical line from left to right, with m_pos as the only cursor. It keeps a view of
// the text and a reference to the file name, so both must outlive it. What must last beyond the
// line goes through the pointers.
class LineParser {
 public:
  LineParser(std::string_view text, const std::string& file, int line, std::vector<ScriptError>* errors,
             int* suggestionsLeft, OpenBlock* block)
      : m_text(text), m_file(file), m_line(line), m_errors(errors), m_suggestionsLeft(suggestionsLeft), m_block(block) {}

  // Every call on the line, and the block it opens, continues or closes.
  void Parse(std::vector<ScriptLine>* out) {
    // Each pass takes one statement or one piece of punctuation and must move m_pos forward or
    // return, or the loop would not end. The block state is read afresh each time, since "@5 { A;
    // B }" opens and closes a block on one line.
    for (;;) {
      SkipBlanks();
      if (AtEnd()) return;
      const char c = m_text[m_pos];
      if (m_block->open) {
        // Nothing is required between separators, so "A;; B" and a ';' just before '}' are
        // accepted.
        if (c == ';') {
          ++m_pos;
        } else if (c == '}') {
          ++m_pos;
          // This brace pairs with a nested '{' that was already reported. Letting it close the
          // outer block would make the remaining lines look as if they stood outside, and the real
          // '}' would be reported as well.
          if (m_block->nested > 0) {
            --m_block->nested;
            continue;
          }
          m_block->open = false;
          // Only blanks and a comment may follow the closing brace; other text is reported once
          // and the rest of the line is not parsed.
          SkipBlanks();
          if (!AtEnd()) Error(m_pos, "expected the end of the line after the block's '}'");
          return;
        } else if (c == '{') {
          Error(m_pos, "blocks do not nest: close the block opened at " + std::to_string(m_block->line) + ":" +
                           std::to_string(m_block->column + 1) + " first");
          ++m_pos;
          ++m_block->nested;
        } else if (c == '@') {
          // The trigger word is stepped over without being checked, to see whether a '{' follows.
          // If so it is a nested block and must be counted, so that its '}' is matched; otherwise
          // only this statement is dropped.
          const size_t at = m_pos;
          while (m_pos < m_text.size() && !IsBlank(m_text[m_pos]) && !IsPunctuation(m_text[m_pos]) && m_text[m_pos] != '#')
            ++m_pos;
          SkipBlanks();
          if (m_pos < m_text.size() && m_text[m_pos] == '{') {
            Error(at, "blocks do not nest: close the block opened at " + std::to_string(m_block->line) + ":" +
                          std::to_string(m_block->column + 1) + " first");
            ++m_pos;
            ++m_block->nested;
          } else {
            Error(at, "a line inside a block has no trigger of its own: the block's applies to all its lines");
            SkipStatement();
          }
        } else {
          Statement(m_block->when, m_block->number, out);
        }
        continue;
      }

      ScriptTrigger when;
      // ParseTrigger fills `when` only on success, so a block opened after a bad trigger carries
      // the default one. Its lines are still checked for mistakes.
      if (c == '@' && !ParseTrigger(&when)) {
        // Its block still opens, so the lines inside are not read as lines of their own.
        SkipBlanks();
        // Without a block, the rest of the line is dropped, so one bad trigger does not lead to
        // further messages.
        if (m_pos < m_text.size() && m_text[m_pos] == '{') Open(when, out);
        else return;
        continue;
      }
      SkipBlanks();
      if (AtEnd()) {
        if (when.stated) Error(m_pos, "expected a setter name after the trigger");
        return;
      }
      if (m_text[m_pos] == '{') {
        Open(when, out);
        continue;
      }
      // A ';' or '}' directly after the trigger or at the start of the line has no statement
      // before it and goes straight to the errors below. After a statement only the end of the
      // line or punctuation can be left, because Statement stops nowhere else.
      if (!IsPunctuation(m_text[m_pos])) {
        Statement(when, 0, out);
        SkipBlanks();
        if (AtEnd()) return;
      }
      if (m_text[m_pos] == ';')
        Error(m_pos, "';' separates lines inside a block only: @N { A; B }");
      else if (m_text[m_pos] == '{')
        Error(m_pos, "'{' opens a block at the start of a line or after its trigger only");
      else
        Error(m_pos, "'}' without a block to close");
      return;
    }
  }

  // One call, up to the end of the line, a ';' or a brace; after a mistake, the rest of it
  // is passed over.
  void Statement(const ScriptTrigger& when, int block, std::vector<ScriptLine>* out) {
    std::optional<ScriptLine> call = Call(when, block);
    if (call)
      out->push_back(std::move(*call));
    else
      SkipStatement();
  }

  std::optional<ScriptLine> Call(const ScriptTrigger& when, int block) {
    ScriptLine result;
    result.file = m_file;
    result.line = m_line;
    result.when = when;
    result.block = block;
    // Remembered before the token is read, so messages can point at the name and quote the source
    // from here to m_pos.
    size_t nameColumn = m_pos;
    result.column = static_cast<int>(nameColumn) + 1;
    std::optional<Token> name = NextToken();
    if (!name) return std::nullopt;
    // Checking the form first separates text that cannot be a name, such as 12 or a quoted string,
    // from a well-formed name that no setter has.
    if (name->kind != Token::Kind::Word || !IsIdentifier(name->text)) {
      Error(nameColumn, "expected a setter name, found '" + std::string(m_text.substr(nameColumn, m_pos - nameColumn)) + "'");
      return std::nullopt;
    }
    const SetterInfo* setter = FindSetter(name->text);
    if (!setter) {
      std::string message = "unknown setter '" + name->text + "'";
      // The count is shared by all lines of one ParseScript call. When it runs out, the unknown
      // name is still reported, just without a suggestion.
      if (*m_suggestionsLeft > 0 && name->text.size() <= kMaxSuggestedName) {
        --*m_suggestionsLeft;
        message += " (did you mean '" + NearestSetter(name->text).name + "'?)";
      }
      Error(nameColumn, message);
      return std::nullopt;
    }

    std::vector<Token> args;
    bool tokensOk = true;
    for (;;) {
      SkipBlanks();
      if (AtStatementEnd()) break;
      std::optional<Token> t = NextToken();
      if (!t) {
        tokensOk = false;  // unterminated string: the rest of the line is inside it
        break;
      }
      // A string with a bad escape still takes its place in the list, so the argument count stays
      // right and the other arguments can be checked.
      if (t->bad) tokensOk = false;
      args.push_back(std::move(*t));
    }
    // With a broken string the count may be wrong only because of it, so a message about the count
    // would mislead. When the count does match, the conversions below still run to find other
    // mistakes.
    if (!tokensOk && args.size() != setter->params.size()) return std::nullopt;

    if (args.size() != setter->params.size()) {
      // Points at the first surplus argument if there are too many, or at the setter's name if
      // there are too few. With two parameters and three arguments it is the column of args[2].
      size_t column = args.size() > setter->params.size() ? args[setter->params.size()].column : nameColumn;
      std::string message = setter->name + " takes " + std::to_string(setter->params.size()) + " argument" +
                            (setter->params.size() == 1 ? "" : "s") + " (" + setter->Usage() + "), got " +
                            std::to_string(args.size());
      if (args.size() < setter->params.size() && m_pos < m_text.size() && m_text[m_pos] == '#')
        message += CommentHint(*setter, args.size());
      Error(column, message);
      return std::nullopt;
    }

    bool ok = tokensOk;
    // Goes on after a failed argument so that all wrong arguments of the call are reported;
    // starting from tokensOk makes an earlier string mistake drop the call too.
    for (size_t i = 0; i < args.size(); ++i) {
      ArgValue value;
      if (ConvertArgument(*setter, setter->params[i], args[i], &value))
        result.args.push_back(std::move(value));
      else
        ok = false;
    }
    if (!ok) return std::nullopt;
    // Only the pointer is stored, so the SetterInfo must stay in place as long as the parsed line
    // is used.
    result.setter = setter;
    return result;
  }

  // m_pos must be on the '{', whose place is kept for later messages. The number is the count of
  // calls so far plus one: with two calls already in `out` the block gets 3. Blocks that hold
  // calls get different numbers, because those calls make `out` grow.
  void Open(const ScriptTrigger& when, std::vector<ScriptLine>* out) {
    *m_block = OpenBlock{true, when, m_line, m_pos, static_cast<int>(out->size()) + 1, 0};
    ++m_pos;
  }

 private:
  // Meant for positions between tokens: a '#' inside a string is text, and NextToken reads past it
  // without asking here.
  bool AtEnd() const { return m_pos >= m_text.size() || m_text[m_pos] == '#'; }
  bool AtStatementEnd() const { return AtEnd() || IsPunctuation(m_text[m_pos]); }
  void SkipBlanks() {
    while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
  }
  // To the end of the statement, over strings (whose mistakes were reported already).
  void SkipStatement() {
    // Strings are stepped over whole, so a ';' or '}' in quoted text does not end the statement. A
    // backslash skips the character after it, which keeps \" from ending the string.
    while (!AtStatementEnd()) {
      if (m_text[m_pos] != '"') {
        ++m_pos;
        continue;
      }
      for (++m_pos; m_pos < m_text.size() && m_text[m_pos] != '"'; ++m_pos)
        if (m_text[m_pos] == '\\') ++m_pos;
      if (m_pos < m_text.size()) ++m_pos;
    }
  }
  // Takes a 0-based position in the line and stores a 1-based column.
  void Error(size_t pos, std::string message) {
    m_errors->push_back({m_file, m_line, static_cast<int>(pos) + 1, std::move(message)});
  }

  // Too few arguments and a '#' where the next was due: "#ff0000" is a comment here, not a
  // colour.
  std::string CommentHint(const SetterInfo& setter, size_t given) const {
    size_t end = m_pos + 1;
    while (end < m_text.size() && !IsBlank(m_text[end])) ++end;
    std::string word(m_text.substr(m_pos, end - m_pos));
    std::string hint = "; '#' starts a comment, so '" + word + "' and what follows are not arguments";
    // The caller must pass `given` below the number of parameters, or this index would run past
    // the end.
    const std::string& next = setter.params[given].name;
    bool colour = next == "red" || next.ends_with("Red");
    if (!colour) return hint;
    hint += " (a colour is three numbers, red green blue";
    // Seven characters are the '#' and six hex digits, read in pairs: "#ff8000" suggests 255 128
    // 0. Any other length gets the general hint without numbers.
    bool hex = word.size() == 7 && std::all_of(word.begin() + 1, word.end(), [](char c) { return HexValue(c) >= 0; });
    if (hex)
      hint += ": " + std::to_string(HexValue(word[1]) * 16 + HexValue(word[2])) + " " +
              std::to_string(HexValue(word[3]) * 16 + HexValue(word[4])) + " " +
              std::to_string(HexValue(word[5]) * 16 + HexValue(word[6]));
    return hint + ")";
  }

  // A bare word (up to a blank, '#' or '"') or a quoted string; nullopt after reporting
  // an unterminated string.
  std::optional<Token> NextToken() {
    // Callers skip blanks and check for the end first, since m_text[m_pos] is read at once. No
    // blank is needed between a word and a quote: 0"a" gives two tokens.
    Token t;
    t.column = m_pos;
    if (m_text[m_pos] != '"') {
      size_t start = m_pos;
      while (m_pos < m_text.size() && !IsBlank(m_text[m_pos]) && m_text[m_pos] != '#' && m_text[m_pos] != '"' &&
             !IsPunctuation(m_text[m_pos]))
        ++m_pos;
      t.text = std::string(m_text.substr(start, m_pos - start));
      return t;
    }
    t.kind = Token::Kind::String;
    size_t open = m_pos++;
    for (;;) {
      if (m_pos >= m_text.size()) {
        Error(open, "unterminated string");
        return std::nullopt;
      }
      char c = m_text[m_pos];
      if (c == '"') {
        ++m_pos;
        return t;
      }
      // Bytes other than a backslash or the closing quote are taken as they are, including '#',
      // ';' and braces.
      if (c != '\\') {
        t.text += c;
        ++m_pos;
        continue;
      }
      // Kept because m_pos moves on before the escape is checked, and a message should point at
      // its backslash.
      size_t escape = m_pos;
      if (m_pos + 1 >= m_text.size()) {
        Error(open, "unterminated string");
        return std::nullopt;
      }
      char e = m_text[m_pos + 1];
      m_pos += 2;
      switch (e) {
        case '"': t.text += '"'; break;
        case '\\': t.text += '\\'; break;
        case 'n': t.text += '\n'; break;
        case 't': t.text += '\t'; break;
        case 'x': {
          int hi = m_pos < m_text.size() ? HexValue(m_text[m_pos]) : -1;
          int lo = m_pos + 1 < m_text.size() ? HexValue(m_text[m_pos + 1]) : -1;
          // Only the \x has been consumed here, so reading goes on with the characters after it
          // and a closing quote is still found. Other bad escapes in the same string are then
          // reported too.
          if (hi < 0 || lo < 0) {
            Error(escape, "\\x must be followed by two hex digits");
            t.bad = true;
            break;
          }
          m_pos += 2;
          if (hi == 0 && lo == 0) {
            // The setters take zero-terminated strings: a NUL would silently cut the text.
            Error(escape, "\\x00 is not allowed in a string");
            t.bad = true;
            break;
          }
          // The two digits make one byte: \x41 gives 4 * 16 + 1 = 65, the letter A.
          t.text += static_cast<char>(hi * 16 + lo);
          break;
        }
        default:
          Error(escape, std::string("unknown escape '\\") + e + "' (use \\\" \\\\ \\n \\t or \\xNN)");
          t.bad = true;
          break;
      }
    }
  }

  // "@N", "@Ts" or "@T s".
  bool ParseTrigger(ScriptTrigger* when) {
    // m_pos must be on the '@'. The number is cut out first, then the unit decides whether it is a
    // time or a frame.
    size_t at = m_pos++;
    size_t start = m_pos;
    while (m_pos < m_text.size() && (IsDigit(m_text[m_pos]) || m_text[m_pos] == '.')) ++m_pos;
    // Holds digits and dots only, so a sign, an exponent or a 0x prefix does not get as far as the
    // number conversions below.
    std::string number(m_text.substr(start, m_pos - start));
    bool seconds = false;
    auto wordEnds = [&](size_t p) {
      return p >= m_text.size() || IsBlank(m_text[p]) || m_text[p] == '#' || m_text[p] == '{';
    };
    if (m_pos < m_text.size() && m_text[m_pos] == 's' && wordEnds(m_pos + 1)) {
      seconds = true;
      ++m_pos;
    } else if (wordEnds(m_pos)) {
      size_t look = m_pos;
      while (look < m_text.size() && IsBlank(m_text[look])) ++look;
      // The 's' counts as a unit only when it stands alone after blanks; a word that merely begins
      // with 's' is left for the setter name. In that case m_pos has not moved and the trigger is
      // a frame.
      if (look > m_pos && look < m_text.size() && m_text[look] == 's' && wordEnds(look + 1)) {
        seconds = true;
        m_pos = look + 1;
      }
    } else {
      while (!wordEnds(m_pos)) ++m_pos;
      Error(at, "bad trigger '" + std::string(m_text.substr(at, m_pos - at)) + "' (use @N for a frame, @Ts for seconds)");
      return false;
    }
    if (number.empty()) {
      Error(at, "expected a frame number or a time after '@' (use @N for a frame, @Ts for seconds)");
      return false;
    }
    if (seconds) {
      // Refuses "1.2.3", which strtod would read as 1.2, and a lone ".", which has no digits. "2."
      // and ".5" pass.
      if (std::count(number.begin(), number.end(), '.') > 1 || number.find_first_of("0123456789") == std::string::npos) {
        Error(at + 1, "bad number '" + number + "'");
        return false;
      }
      double value = std::strtod(number.c_str(), nullptr);
      // A number too long for a double becomes infinity in strtod and fails this test as well. No
      // lower limit is needed, as a minus sign cannot get here.
      if (!(value <= kMaxTriggerSeconds)) {
        Error(at + 1, "time " + number + "s out of range (0.." + std::to_string(static_cast<long long>(kMaxTriggerSeconds)) + ")");
        return false;
      }
      when->kind = ScriptTrigger::Kind::Time;
      when->seconds = value;
      when->stated = true;
      return true;
    }
    if (number.find('.') != std::string::npos) {
      Error(at + 1, "frame number '" + number + "' must be a whole number (use @" + number + "s for seconds)");
      return false;
    }
    int64_t frame = 0;
    if (ParseInteger(number, &frame) != NumberResult::Ok || frame > kMaxTriggerFrame) {
      Error(at + 1, "frame number " + number + " out of range");
      return false;
    }
    when->kind = ScriptTrigger::Kind::Frame;
    when->frame = frame;
    when->stated = true;
    return true;
  }

  // Fills `value` for one parameter, or returns false once the mistake is recorded. Quoted tokens
  // go only to string parameters and bare words only to numbers, so neither is converted into the
  // other.
  bool ConvertArgument(const SetterInfo& setter, const ParamInfo& param, const Token& token, ArgValue* value) {
    value->kind = param.kind;
    std::string what = "argument '" + param.name + "' of " + setter.name;
    if (param.kind == ArgKind::String) {
      if (token.kind != Token::Kind::String) {
        Error(token.column, what + " must be a string in double quotes");
        return false;
      }
      value->text = token.text;
      // The bad escape was reported by NextToken, so the call fails here without a second message.
      return !token.bad;
    }
    if (token.kind == Token::Kind::String) {
      Error(token.column, what + " must be an integer, not a string");
      return false;
    }
    int64_t number = 0;
    NumberResult r = ParseInteger(token.text, &number);
    if (r == NumberResult::Bad) {
      Error(token.column, "bad number '" + token.text + "' for " + what);
      return false;
    }
    int64_t lo = param.kind == ArgKind::Byte ? 0 : std::numeric_limits<int32_t>::min();
    int64_t hi = param.kind == ArgKind::Byte ? 255 : std::numeric_limits<int32_t>::max();
    // The number is checked as a 64-bit value before anything narrows it. Hex is judged by value,
    // not by bit pattern: 0xFFFFFFFF is 4294967295 and too large for an int parameter, while -1 is
    // accepted.
    if (r == NumberResult::OutOfRange || number < lo || number > hi) {
      Error(token.column, "value " + token.text + " out of range for " + what + " (" +
                              (param.kind == ArgKind::Byte ? "BYTE" : "int") + ": " + std::to_string(lo) + ".." +
                              std::to_string(hi) + ")");
      return false;
    }
    value->number = number;
    return true;
  }

  std::string_view m_text;
  const std::string& m_file;
  int m_line;
  std::vector<ScriptError>* m_errors;
  int* m_suggestionsLeft;
  OpenBlock* m_block;
  size_t m_pos = 0;
};

}  // namespace

std::string ScriptError::ToString() const {
  return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

void ParseScript(std::string_view text, const std::string& file, std::vector<ScriptLine>* lines,
                 std::vector<ScriptError>* errors, int firstLine, bool* open) {
  // A UTF-8 byte order mark would otherwise become part of the first word; columns on that line
  // count from after it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int lineNumber = firstLine;
  int suggestionsLeft = kMaxSuggestions;
  // Lives for this call only: a block left open is not carried into the next call, so its text has
  // to be passed again from the start.
  OpenBlock block;
  // The second condition lets empty text through once as an empty line, which yields nothing. A
  // newline at the very end does not start another line.
  while (!text.empty() || lineNumber == firstLine) {
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    LineParser(line, file, lineNumber, errors, &suggestionsLeft, &block).Parse(lines);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
    ++lineNumber;
  }
  if (open)
    *open = block.open;
  else if (block.open)
    errors->push_back({file, block.line, static_cast<int>(block.column) + 1, "block not closed: '}' missing"});
}

Status ReadScriptFile(const std::string& path, std::string* text) {
  // Non-blocking until it is known to be a file: a FIFO with no writer would wait forever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Status::Error(path + ": cannot read script: " + std::strerror(errno));
  // Zeroed so that, if fstat fails, the mode below is neither a regular file nor a directory and
  // the message reads "not a regular file".
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Error(path + ": cannot read script: " + (S_ISDIR(st.st_mode) ? "Is a directory" : "not a regular file"));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  text->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return Status::Error(path + ": cannot read script: " + std::strerror(err));
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
    // Checked after each chunk, not from the size fstat gave, so a file that grows while it is
    // read is stopped too. Memory use stays within the limit plus one buffer, and exactly 16 MiB
    // is accepted.
    if (static_cast<off_t>(text->size()) > kMaxScriptBytes) {
      ::close(fd);
      return Status::Error(path + ": not a settings script: larger than 16 MiB");
    }
  }
  ::close(fd);
  // On this error, as on the size error, `*text` still holds what was read, so callers should go
  // by the status.
  if (text->find('\0') != std::string::npos) return Status::Error(path + ": not a settings script: contains NUL bytes");
  return Status::Ok();
}

}  // namespace qv::cli
