/*
 * Steps over JSON values of unknown shape and, for value columns, yields their compact text. A
 * first pass, scan, validates the value and notes in one flag, shared by all nesting levels,
 * whether its bytes are already compact. If they are, read_value_column copies the input slice;
 * otherwise a second lexer runs over that slice and normalize rewrites it. The order matters,
 * since normalize ignores the lexer's results and relies on scan having accepted the same bytes.
 */
#include "common/json_scanner.hpp"

#include "common/json_writer.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace brenvik::json {
namespace {

// Checks one value of any shape and steps over it. `canonical` turns false when its
// compact re-encoding would differ from the input bytes.
bool scan(Lexer& lex, bool& canonical) {
    const char* before = lex.pos();
    lex.skip_ws();
    // This catches the space in `[1, 2]` if the separator call left it unread.
    if (lex.pos() != before) canonical = false;
    if (lex.at_end()) return lex.fail_eof();
    const char c = lex.peek();
    if (c == '"') {
        std::string_view s;
        if (!lex.string(s)) return false;
        if (lex.was_escaped(s)) canonical = false;  // escapes are re-encoded
        return true;
    }
    if (c == '-' || digits::is_digit(c)) {
        const char* start = lex.pos();
        Number n;
        if (!lex.number(n)) return false;
        if (n.kind == Number::Kind::Negative && n.i == 0) canonical = false;  // "-0" is written 0
        if (n.kind == Number::Kind::Float) {
            std::string again;
            Writer(again).floating(n.d);
            // A float can be spelled in several ways, so it is encoded again and compared byte for
            // byte.
            if (std::string_view(start, static_cast<std::size_t>(lex.pos() - start)) != again) canonical = false;
        }
        return true;
    }
    if (c == 't') return lex.literal("true");
    if (c == 'f') return lex.literal("false");
    if (c == 'n') return lex.literal("null");
    if (c == '[' || c == '{') {
        const char close = c == '[' ? ']' : '}';
        // Even `{}` counts as not compact, and so does an array holding an object anywhere inside.
        if (c == '{') canonical = false;  // members are re-sorted
        char saved;
        if (!lex.enter(c, saved)) return false;
        const char* inner = lex.pos();
        lex.skip_ws();
        // Checked here because the first element's own scan starts after this whitespace and would
        // not see it.
        if (lex.pos() != inner) canonical = false;
        if (lex.at(close)) {
            lex.step();
        } else {
            for (bool more = true; more;) {
                if (close == '}') {
                    lex.skip_ws();
                    std::string_view k;
                    const char* closing;
                    if (!lex.key(k, closing)) return false;
                } else if (lex.integer_run()) {
                    // This exit skips the separator call and goes straight to leave, so a true
                    // result has to mean that the closing bracket is already consumed.
                    break;
                }
                if (!scan(lex, canonical)) return false;
                const char* after = lex.pos();
                if (!lex.separator(close, more)) return false;
                // A bare comma or bracket is exactly one byte; a longer step means whitespace came
                // with it.
                if (lex.pos() - after != 1) canonical = false;
            }
        }
        lex.leave(saved);
        return true;
    }
    return lex.fail_at(lex.pos(), "expected value");
}

// Writes the (already checked) value at the cursor in compact form.
void normalize(Lexer& lex, Writer& w) {
    lex.skip_ws();
    const char c = lex.peek();
    if (c == '"') {
        std::string_view s;
        lex.string(s);
        w.string(s);
    } else if (c == '-' || digits::is_digit(c)) {
        Number n;
        lex.number(n);
        if (n.kind == Number::Kind::Unsigned) {
            w.unsigned_int(n.u);
        } else if (n.kind == Number::Kind::Negative) {
            w.signed_int(n.i);
        } else {
            w.floating(n.d);
        }
    } else if (c == 't' || c == 'f' || c == 'n') {
        lex.literal(c == 't' ? "true" : c == 'f' ? "false" : "null");
        if (c == 'n') {
            w.null();
        } else {
            w.boolean(c == 't');
        }
    } else if (c == '[') {
        lex.step();
        w.begin_array();
        lex.skip_ws();
        if (lex.at(']')) {
            lex.step();
        } else {
            for (bool more = true; more;) {
                normalize(lex, w);
                lex.next_or_close(']', more);
            }
        }
        w.end_array();
    } else {
        lex.step();
        std::vector<std::pair<std::string, std::string>> members;
        lex.skip_ws();
        if (lex.at('}')) {
            lex.step();
        } else {
            for (bool more = true; more;) {
                lex.skip_ws();
                std::string_view k;
                const char* closing;
                lex.key(k, closing);
                // Copied because k is only a view, and the recursive call reads more strings
                // through the same lexer.
                std::string name(k);
                std::string text;
                Writer inner(text);
                normalize(lex, inner);
                members.emplace_back(std::move(name), std::move(text));
                lex.next_or_close('}', more);
            }
        }
        // Stability keeps repeated names in input order, so the loop below can keep the last of
        // each run: `{"b":1,"a":2,"b":3}` sorts to a:2, b:1, b:3 and is written as
        // `{"a":2,"b":3}`.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        w.begin_object();
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
            w.key(members[i].first);
            w.raw(members[i].second);
        }
        w.end_object();
    }
}

}  // namespace

bool skip_value(Lexer& lex) {
    // Left unset because scan only ever stores false in it and never reads it.
    bool canonical;
    return scan(lex, canonical);
}

// The caller sets `canonical` to true beforehand; scan never does.
bool skip_value(Lexer& lex, bool& canonical) { return scan(lex, canonical); }

// Most columns are already compact (arrays of plain numbers), and then the input bytes
// are the text; others are re-encoded.
bool read_value_column(Lexer& lex, Columns& cols, std::string name) {
    // Skipped before `start` is taken, so whitespace ahead of the value neither enters the text
    // nor forces a rewrite.
    lex.skip_ws();
    const char* start = lex.pos();
    bool canonical = true;
    // A failed scan returns before `cols` is touched.
    if (!scan(lex, canonical)) return false;
    std::string text;
    if (canonical) {
        text.assign(start, lex.pos());
    } else {
        Lexer again(std::string_view(start, static_cast<std::size_t>(lex.pos() - start)));
        Writer w(text);
        normalize(again, w);
    }
    // The binary search needs `cols` sorted by name, and inserting at the position it finds keeps
    // it so.
    auto it = std::lower_bound(cols.begin(), cols.end(), name,
                               [](const auto& kv, const std::string& k) { return kv.first < k; });
    if (it != cols.end() && it->first == name) {
        it->second = std::move(text);
    } else {
        cols.emplace(it, std::move(name), std::move(text));
    }
    return true;
}

}  // namespace brenvik::json
