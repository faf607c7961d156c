#include "OrvantaKit/wire/UnlockText.h"

#include "OrvantaKit/wire/Hex.h"
#include "OrvantaKit/wire/Utf8.h"

#include <string_view>
#include <vector>

namespace orvanta::UnlockText {
namespace {

using Text = SecretVector<char>;

// Where a string token lies in the message, its quotes included.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

bool white(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void appendUtf8(Text& out, char32_t point) {
    if (point < 0x80) {
        out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (point >> 6)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3f)));
    } else if (point < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3f)));
    }
}

class Scanner {
public:
    explicit Scanner(ByteView bytes) : bytes_(bytes) {}

    // The JSON library passes over a byte order mark before the text, as a text's first bytes.
    void skipByteOrderMark() {
        if (bytes_.size() >= 3 && bytes_[0] == 0xef && bytes_[1] == 0xbb && bytes_[2] == 0xbf)
            at_ = 3;
    }

    void skipWhite() {
        while (at_ < bytes_.size() && white(bytes_[at_]))
            ++at_;
    }

    bool take(std::uint8_t c) {
        skipWhite();
        if (at_ >= bytes_.size() || bytes_[at_] != c)
            return false;
        ++at_;
        return true;
    }

    bool peek(std::uint8_t c) {
        skipWhite();
        return at_ < bytes_.size() && bytes_[at_] == c;
    }

    // The JSON library reads a NUL byte as the end of the text, and nothing after it.
    bool atEnd() {
        skipWhite();
        return at_ == bytes_.size() || bytes_[at_] == '\0';
    }

    // The string token starting here; none when it never closes.
    std::optional<Span> string() {
        skipWhite();
        if (at_ >= bytes_.size() || bytes_[at_] != '"')
            return std::nullopt;
        const std::size_t begin = at_++;
        for (; at_ < bytes_.size(); ++at_) {
            if (bytes_[at_] == '\\') {
                ++at_;
            } else if (bytes_[at_] == '"') {
                ++at_;
                return Span{begin, at_};
            }
        }
        return std::nullopt;
    }

    // Passes over a value that is no string: an object or array to its matching end, strings
    // inside it passed whole, or a number or literal to what ends it.
    bool skipValue() {
        skipWhite();
        std::size_t depth = 0;
        while (at_ < bytes_.size()) {
            const auto c = bytes_[at_];
            if (c == '"') {
                if (!string())
                    return false;
                if (depth == 0)
                    return true;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    return true;
                if (--depth == 0) {
                    ++at_;
                    return true;
                }
            } else if (depth == 0 && (c == ',' || white(c))) {
                return true;
            }
            ++at_;
        }
        return depth == 0;
    }

private:
    ByteView bytes_;
    std::size_t at_ = 0;
};

// The string token's value as UTF-8; none when it is no proper JSON string of UTF-8, as the JSON
// library would refuse it.
std::optional<Text> unescape(ByteView bytes, Span span) {
    Text out;
    // The value is never longer than its token: reserved whole, it is never copied as it grows.
    out.reserve(span.end - span.begin);
    const std::size_t end = span.end - 1;
    for (std::size_t i = span.begin + 1; i < end;) {
        const std::uint8_t c = bytes[i];
        if (c < 0x20)
            return std::nullopt;
        if (c != '\\') {
            // UTF-8 as it stands, checked sequence by sequence.
            const auto sequence = readUtf8(bytes.data() + i, end - i);
            if (!sequence)
                return std::nullopt;
            appendUtf8(out, sequence->point);
            i += sequence->length;
            continue;
        }
        if (i + 1 >= end)
            return std::nullopt;
        const std::uint8_t escaped = bytes[i + 1];
        i += 2;
        switch (escaped) {
        case '"':
        case '\\':
        case '/':
            out.push_back(static_cast<char>(escaped));
            continue;
        case 'b':
            out.push_back('\b');
            continue;
        case 'f':
            out.push_back('\f');
            continue;
        case 'n':
            out.push_back('\n');
            continue;
        case 'r':
            out.push_back('\r');
            continue;
        case 't':
            out.push_back('\t');
            continue;
        case 'u':
            break;
        default:
            return std::nullopt;
        }
        const auto unit = [&](std::size_t from) -> int {
            if (from + 4 > end)
                return -1;
            int value = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                const int digit = hexDigitValue(bytes[from + k]);
                if (digit < 0)
                    return -1;
                value = value * 16 + digit;
            }
            return value;
        };
        const int first = unit(i);
        if (first < 0)
            return std::nullopt;
        i += 4;
        char32_t point = static_cast<char32_t>(first);
        if (first >= 0xdc00 && first <= 0xdfff)
            return std::nullopt;
        if (first >= 0xd800 && first <= 0xdbff) {
            if (i + 1 >= end || bytes[i] != '\\' || bytes[i + 1] != 'u')
                return std::nullopt;
            const int second = unit(i + 2);
            if (second < 0xdc00 || second > 0xdfff)
                return std::nullopt;
            i += 6;
            point = 0x10000 + ((point - 0xd800) << 10) + (static_cast<char32_t>(second) - 0xdc00);
        }
        appendUtf8(out, point);
    }
    return out;
}

bool named(const std::optional<Text>& value, std::string_view name) {
    return value && std::string_view(value->data(), value->size()) == name;
}

} // namespace

std::optional<Taken> take(ByteView message) {
    Scanner scan(message);
    scan.skipByteOrderMark();
    if (!scan.take('{'))
        return std::nullopt;
    std::optional<Text> type;
    std::vector<Span> texts;
    // Whether the last "text" member is a string, as the one the JSON library keeps is the last.
    bool lastTextIsString = false;
    if (!scan.take('}')) {
        for (;;) {
            const auto key = scan.string();
            if (!key || !scan.take(':'))
                return std::nullopt;
            const auto name = unescape(message, *key);
            std::optional<Span> value;
            if (scan.peek('"')) {
                value = scan.string();
                if (!value)
                    return std::nullopt;
            } else if (!scan.skipValue()) {
                return std::nullopt;
            }
            if (named(name, "type"))
                type = value ? unescape(message, *value) : std::nullopt;
            if (named(name, "text")) {
                lastTextIsString = value.has_value();
                if (value)
                    texts.push_back(*value);
            }
            if (scan.take(','))
                continue;
            if (scan.take('}'))
                break;
            return std::nullopt;
        }
    }
    if (!scan.atEnd() || !named(type, "unlock"))
        return std::nullopt;
    Taken taken;
    if (lastTextIsString)
        taken.text = unescape(message, texts.back());
    taken.message.assign(message.begin(), message.end());
    for (const auto& span : texts) {
        taken.message[span.begin + 1] = '"';
        for (auto i = span.begin + 2; i < span.end; ++i)
            taken.message[i] = ' ';
    }
    return taken;
}

} // namespace orvanta::UnlockText
