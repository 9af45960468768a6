/*
 * Turns input text into message text and checks raw bytes. shown and printable render a line so
 * that its control bytes cannot act on the terminal, is_utf8 validates UTF-8, and stray_byte with
 * stray_fault finds and describes a NUL or a lone CR.
 */
#include "lexing.hpp"

namespace mrvk::reader {

std::string shown(const char* p, const char* end) {
    const char* line_end = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    std::string_view text(p, static_cast<std::size_t>((line_end != nullptr ? line_end : end) - p));
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // Example: a 100-byte line keeps 77 bytes plus "...". Escaping happens afterwards, so the
    // result can still exceed 80.
    const bool cut = text.size() > 80;
    if (cut) text = text.substr(0, 77);
    std::string out(1, '\'');
    out.append(printable(text)).append(cut ? "...'" : "'");
    return out;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        auto byte = static_cast<unsigned char>(c);
        // A C1 control character (U+0080 to U+009F) is two bytes in UTF-8.
        const bool c1 = byte == 0xc2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xe0U) == 0x80U;
        // The pair c2 85 becomes "\x85": the second byte is the one escaped.
        if (c1) byte = static_cast<unsigned char>(text[++i]);
        // Bytes below 0x20 (except tab) and DEL are escaped. Other high bytes pass through
        // unchanged.
        if (!c1 && ((byte >= 0x20 && byte != 0x7f) || c == '\t')) {  // a tab moves nothing but the cursor
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            constexpr char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        }
    }
    return out;
}

bool is_utf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        // Lead bytes 0xc0 and 0xc1 only start overlong two-byte forms, and leads above 0xf4 only
        // start code points past U+10FFFF, so both fall to the rejection below.
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
            code = c & 0x1fU;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            code = c & 0x0fU;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            code = c & 0x07U;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is malformed.
        if (static_cast<std::size_t>(end - p) < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xc0U) != 0x80U) return false;
            code = (code << 6) | (p[i] & 0x3fU);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
            (code >= 0xd800 && code <= 0xdfff))
            return false;
        p += length;
    }
    return true;
}

const char* stray_byte(const char* p, const char* end) noexcept {
    const auto* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
    const char* limit = nul != nullptr ? nul : end;
    // CRs are searched only before the first NUL, so the earlier of the two is reported. A CR that
    // is the input's last byte is allowed.
    for (const char* cr = p;; ++cr) {
        cr = static_cast<const char*>(std::memchr(cr, '\r', static_cast<std::size_t>(limit - cr)));
        if (cr == nullptr || cr + 1 == end) break;
        if (cr[1] != '\n') return cr;
    }
    return nul;
}

std::string stray_fault(const char* at) {
    return *at == '\0' ? "expected text, got a NUL byte"
                       : "expected a line feed after a carriage return (only LF and CRLF end a line), got a lone CR";
}

}  // namespace mrvk::reader
