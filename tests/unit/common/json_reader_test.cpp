/*
 * Pins down what the JSON reader accepts, the exact message and column of its refusals, and the
 * text the writer makes of what was read. Small records stand in for real ones: a struct, a table
 * of its fields, the table's sorted order and a json_record overload through which read and
 * to_json find the description. Most tests run a list of inputs through read, then compare either
 * the error or the rewritten text. The last group builds a record of MAX_FIELDS members to try the
 * limit itself.
 */
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <array>

namespace brenvik::json {
namespace {

struct Inner {
    std::uint64_t count = 0;
};
// Has a member for most kinds of value the reader handles. The -1 in delta differs from a zeroed
// integer, so a test can see that a missing member kept its initialiser.
struct Row {
    std::string name;
    std::uint16_t port = 0;
    std::int64_t delta = -1;
    bool flag = false;
    std::optional<Inner> inner;
    std::vector<std::uint64_t> seq;
    // Two optionals keep three states apart: outer empty for a missing member, inner empty for
    // null, and a string. With one level, as in times, null and missing look the same.
    std::optional<std::optional<std::string>> t0;
    std::optional<std::vector<std::string>> times;
    // Receives the members the table doesn't list, as pairs of name and compact JSON text.
    Columns columns;
};

constexpr std::array INNER_FIELDS{field<&Inner::count>("count")};
constexpr auto INNER_SORTED = sorted_order(INNER_FIELDS);
constexpr RecordDesc INNER_RECORD{.expecting = "struct Inner", .fields = INNER_FIELDS, .unknown = Unknown::Reject,
                                  .sorted = INNER_SORTED};
// Only the pointer's type matters: it selects the overload and so the table, which is why the
// parameter has no name.
const RecordDesc& json_record(const Inner*) { return INNER_RECORD; }

// The order here is deliberately not alphabetical: name and port come before delta. ROW_SORTED
// supplies the byte order the output is expected in, so both orders get tested.
constexpr std::array ROW_FIELDS{
    field<&Row::name>("name"),
    field<&Row::port>("port"),
    field<&Row::delta>("delta", Need::Defaulted),
    field<&Row::flag>("flag", Need::Defaulted),
    field<&Row::inner>("inner", Need::Defaulted),
    field<&Row::seq>("seq", Need::Defaulted),
    field<&Row::t0>("t0", Need::Defaulted),
    field<&Row::times>("times", Need::Defaulted),
};
constexpr auto ROW_SORTED = sorted_order(ROW_FIELDS);
// Unlike Inner, this record collects unknown members, and therefore has to say where its columns
// are, once for a mutable record and once for a const one.
constexpr RecordDesc ROW_RECORD{
    .expecting = "struct Row",
    .fields = ROW_FIELDS,
    .unknown = Unknown::Collect,
    .columns = [](void* r) { return &static_cast<Row*>(r)->columns; },
    .ccolumns = [](const void* r) { return &static_cast<const Row*>(r)->columns; },
    .sorted = ROW_SORTED,
};
const RecordDesc& json_record(const Row*) { return ROW_RECORD; }

TEST(JsonReader, ReportsTheFirstFailureWithItsPosition) {
    struct Case {
        std::string_view input;
        std::string_view message;
    };
    // A column is that of the last byte the reader needed: the closing quote for a string, the
    // last digit for a number, the closing brace for a missing member. In the third case the
    // repeated key fills columns 13 to 18, so 18 is reported. For arrays and objects of the wrong
    // type it is the opening bracket, and empty input gives column 0.
    const Case cases[] = {
        {R"({})", "missing field `name` at line 1 column 2"},
        {R"({"port":1})", "missing field `name` at line 1 column 10"},
        {R"({"name":"a","name":"b","port":1})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":1,"port":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
        {R"({"name":"a","port":"80"})", "invalid type: string \"80\", expected u16 at line 1 column 23"},
        {R"({"name":"a","port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 24"},
        {R"({"name":"a","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 21"},
        {R"({"name":"a","port":1.5})", "invalid type: floating point `1.5`, expected u16 at line 1 column 22"},
        {R"({"name":"a","port":true})", "invalid type: boolean `true`, expected u16 at line 1 column 23"},
        {R"({"name":"a","port":null})", "invalid type: null, expected u16 at line 1 column 23"},
        {R"({"name":"a","port":1,"delta":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 48"},
        {R"({"name":"a","port":1,"seq":[1,-2]})", "invalid value: integer `-2`, expected u64 at line 1 column 32"},
        {R"({"name":"a","port":1,"seq":{}})", "invalid type: map, expected a sequence at line 1 column 28"},
        {R"({"name":"a","port":1,"inner":{}})", "missing field `count` at line 1 column 31"},
        {R"({"name":"a","port":1,"inner":{"count":1,"x":2}})",
         "unknown field `x`, expected `count` at line 1 column 43"},
        {R"({"name":"a","port":1,"inner":[]})", "invalid type: sequence, expected struct Inner at line 1 column 30"},
        {R"([])", "invalid type: sequence, expected struct Row at line 1 column 1"},
        {R"("row")", "invalid type: string \"row\", expected struct Row at line 1 column 5"},
        {"{\n  \"name\": \"a\",\n  \"port\": 1", "EOF while parsing an object at line 3 column 11"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"name":"a","port":1} x)", "trailing characters at line 1 column 23"},
        {R"({"name":"a","port":1,})", "expected value at line 1 column 22"},
        {R"(nope)", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = read<Row>(c.input);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.message);
    }
}

TEST(JsonReader, RejectsMalformedTextWhereItGoesWrong) {
    struct Case {
        // An owning string, because the nesting case is put together at run time and a view of
        // that temporary would dangle.
        std::string input;
        std::string_view message;
    };
    const Case cases[] = {
        {R"({"name":"a\q","port":1})", "invalid escape at line 1 column 12"},
        {R"({"name":"\u12x4","port":1})", "invalid escape at line 1 column 14"},
        {R"({"name":"\ud800","port":1})", "lone leading surrogate in hex escape at line 1 column 16"},
        {R"({"name":"\udc00","port":1})", "lone leading surrogate in hex escape at line 1 column 15"},
        {"{\"name\":\"a\tb\",\"port\":1}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {"{\"name\":\"a\xff\",\"port\":1}", "invalid unicode code point at line 1 column 11"},
        {"{\"name\":\"a\xc3", "EOF while parsing a string at line 1 column 11"},
        {R"({"name":"ab)", "EOF while parsing a string at line 1 column 11"},
        {R"({"name":"a","port":01})", "invalid number at line 1 column 21"},
        {R"({"name":"a","port":1.})", "invalid number at line 1 column 22"},
        {R"({"name":"a","port":-})", "invalid number at line 1 column 21"},
        {R"({"name":"a","port":1,"x":1e400})", "number out of range at line 1 column 30"},
        {R"({"name":"a" "port":1})", "expected `,` or `}` at line 1 column 13"},
        {R"({"name" "a"})", "expected `:` at line 1 column 9"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"name":"a","port":1,"seq":[1 2]})", "expected `,` or `]` at line 1 column 31"},
        {R"({"name":"a","port":1,"seq":[1,)", "EOF while parsing a list at line 1 column 30"},
        {R"({"name":"a","port":1,"flag":tru)", "EOF while parsing an object at line 1 column 31"},
        {R"({"name":"a","port":1,"x":[1,{"k":[}]]})", "expected value at line 1 column 35"},
        {R"({"name":"a","port":1,"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
         "recursion limit exceeded at line 1 column 153"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = read<Row>(c.input);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.message);
    }
}

// None of this record's own fields is marked secret. What hides its values is the mark on the
// member of Vault that holds it.
struct Lock {
    std::string code;
    std::uint16_t pin = 0;
    std::vector<std::uint64_t> tries;
    std::optional<Inner> inner;
};
struct Vault {
    std::optional<Lock> lock;
    std::string label;
};

constexpr std::array LOCK_FIELDS{
    field<&Lock::code>("code", Need::Defaulted),
    field<&Lock::pin>("pin", Need::Defaulted),
    field<&Lock::tries>("tries", Need::Defaulted),
    field<&Lock::inner>("inner", Need::Defaulted),
};
constexpr auto LOCK_SORTED = sorted_order(LOCK_FIELDS);
constexpr RecordDesc LOCK_RECORD{.expecting = "struct Lock", .fields = LOCK_FIELDS, .unknown = Unknown::Reject,
                                 .sorted = LOCK_SORTED};
const RecordDesc& json_record(const Lock*) { return LOCK_RECORD; }

// Only lock carries the mark; label stays ordinary so that the tests can see where the secrecy
// ends.
constexpr std::array VAULT_FIELDS{
    field<&Vault::lock>("lock", Need::Defaulted, Secrecy::Secret),
    field<&Vault::label>("label", Need::Defaulted),
};
constexpr auto VAULT_SORTED = sorted_order(VAULT_FIELDS);
constexpr RecordDesc VAULT_RECORD{.expecting = "struct Vault", .fields = VAULT_FIELDS, .sorted = VAULT_SORTED};
const RecordDesc& json_record(const Vault*) { return VAULT_RECORD; }

// A wrong value in a secret member, or anywhere inside one, is named by its kind alone;
// the member's siblings are quoted as before.
TEST(JsonReader, SecretMembersAreNeverQuoted) {
    struct Case {
        std::string_view input;
        std::string_view message;
    };
    // The wrong values sit in a string, an integer, an array element and a record one level
    // further down, so the mark has to be passed on through each kind of nesting. Hiding the value
    // must not shift the position: 987654321 fills columns 17 to 25, and 25 is reported. The last
    // two cases put label after and before lock, and both times its value is quoted.
    const Case cases[] = {
        {R"({"lock":{"code":987654321}})", "invalid type: integer, expected a string at line 1 column 25"},
        {R"({"lock":{"code":-5}})", "invalid type: integer, expected a string at line 1 column 18"},
        {R"({"lock":{"code":1.5}})", "invalid type: floating point, expected a string at line 1 column 19"},
        {R"({"lock":{"code":true}})", "invalid type: boolean, expected a string at line 1 column 20"},
        {R"({"lock":{"pin":"1234"}})", "invalid type: string, expected u16 at line 1 column 21"},
        {R"({"lock":{"pin":70000}})", "invalid value: integer, expected u16 at line 1 column 20"},
        {R"({"lock":{"pin":-1}})", "invalid value: integer, expected u16 at line 1 column 17"},
        {R"({"lock":{"tries":[1,-2]}})", "invalid value: integer, expected u64 at line 1 column 22"},
        {R"({"lock":{"tries":[1,"x"]}})", "invalid type: string, expected u64 at line 1 column 23"},
        {R"({"lock":{"inner":{"count":"7"}}})", "invalid type: string, expected u64 at line 1 column 29"},
        {R"({"lock":"open sesame"})", "invalid type: string, expected struct Lock at line 1 column 21"},
        {R"({"lock":42})", "invalid type: integer, expected struct Lock at line 1 column 10"},
        // Messages that quote no value read as anywhere else.
        {R"({"lock":{"code":null}})", "invalid type: null, expected a string at line 1 column 20"},
        {R"({"lock":{"other":1}})",
         "unknown field `other`, expected one of `code`, `pin`, `tries`, `inner` at line 1 column 16"},
        {R"({"lock":{"code":"c"},"label":5})", "invalid type: integer `5`, expected a string at line 1 column 30"},
        {R"({"label":true,"lock":{}})", "invalid type: boolean `true`, expected a string at line 1 column 13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = read<Vault>(c.input);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.message);
    }
    // Secrecy concerns messages only; a valid document still delivers its values to the caller.
    auto ok = read<Vault>(R"({"lock":{"code":"c","pin":7,"tries":[1],"inner":{"count":2}},"label":"l"})");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->lock->code, "c");
    EXPECT_EQ(ok->lock->inner->count, 2u);
}

// Escapes are decoded into typed strings; value columns come back compact and normalised
// whatever spacing or spelling the input used.
TEST(JsonReader, DecodesEscapesAndNormalisesColumns) {
    // The name mixes a two-byte character, a control escape, a quote and a surrogate pair, which
    // must join into one code point. The member plain holds integers of one to nine digits and one
    // of twenty, which have to come back digit for digit.
    auto r = read<Row>(" {\"name\" : \"a\\u00e9\\n\\\"\\ud83d\\ude00\" ,\n \"port\":1, \"seq\": [ 1 , 2 ],"
                       R"( "sp": [ 1, -0, 1.50, 1E2, "a\/b", true, null ],)"
                       R"("plain":[0,1,22,333,4444,55555,666666,7777777,88888888,999999999,18446744073709551615],)"
                       R"("obj":{"b":[{"y":1,"x":2}],"a":1,"b":2}} )");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->name, "a\u00e9\n\"\U0001F600");
    EXPECT_EQ(r->seq, (std::vector<std::uint64_t>{1, 2}));
    // Within columns, -0 becomes 0, 1.50 becomes 1.5 and 1E2 becomes 100.0. The object obj names b
    // twice and the later value, 2, remains; a repeated member of the record itself would be an
    // error instead.
    EXPECT_EQ(to_json(*r),
              "{\"delta\":-1,\"flag\":false,\"name\":\"a\u00e9\\n\\\"\U0001F600\","
              R"("obj":{"a":1,"b":2},)"
              R"("plain":[0,1,22,333,4444,55555,666666,7777777,88888888,999999999,18446744073709551615],"port":1,)"
              R"("seq":[1,2],"sp":[1,0,1.5,100.0,"a/b",true,null]})");
}

TEST(JsonReader, ReadsDefaultsOptionalsAndColumns) {
    auto r = read<Row>(R"({"zeta":[1,{"b":2,"a":null}],"name":"n","port":8080,"inner":null,
        "t0":null,"times":null,"lost":18446744073709551615,"avg":1.5,"flag":true})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->name, "n");
    EXPECT_EQ(r->port, 8080);
    EXPECT_EQ(r->delta, -1);
    EXPECT_TRUE(r->flag);
    EXPECT_FALSE(r->inner.has_value());
    // A null t0 fills the outer optional and leaves the inner one empty, whereas a null in inner
    // or times just leaves the member empty.
    ASSERT_TRUE(r->t0.has_value());
    EXPECT_FALSE(r->t0->has_value());
    EXPECT_FALSE(r->times.has_value());
    // The input has zeta, lost, avg, but the columns are expected sorted by name. Keys inside a
    // column's value are sorted too, so {"b":2,"a":null} is stored with a first.
    ASSERT_EQ(r->columns.size(), 3u);
    EXPECT_EQ(r->columns[1].first, "lost");
    EXPECT_EQ(r->columns[0], (std::pair<std::string, std::string>{"avg", "1.5"}));
    EXPECT_EQ(r->columns[1], (std::pair<std::string, std::string>{"lost", "18446744073709551615"}));
    EXPECT_EQ(r->columns[2], (std::pair<std::string, std::string>{"zeta", R"([1,{"a":null,"b":2}])"}));
}

// Members come in our table's order, in byte order of their names (as our own writer
// and the upstream put them) or in any other; each reads the same, and a repeat or an
// unknown member is noticed in every order.
TEST(JsonReader, ReadsMembersInAnyOrder) {
    // The first is the table's order, the second the byte order, the third neither.
    const std::string_view orders[] = {
        R"({"name":"n","port":7,"delta":-2,"flag":true,"inner":{"count":3},"seq":[1],"t0":"a","times":["b"]})",
        R"({"delta":-2,"flag":true,"inner":{"count":3},"name":"n","port":7,"seq":[1],"t0":"a","times":["b"]})",
        R"({"times":["b"],"port":7,"inner":{"count":3},"delta":-2,"t0":"a","name":"n","seq":[1],"flag":true})",
    };
    const std::string expected =
        R"({"delta":-2,"flag":true,"inner":{"count":3},"name":"n","port":7,"seq":[1],"t0":"a","times":["b"]})";
    for (std::string_view doc : orders) {
        SCOPED_TRACE(doc);
        auto r = read<Row>(doc);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(to_json(*r), expected);

        std::string twice(doc);
        // Placed just before the closing brace, the text ends in "port":8}, so the key's closing
        // quote is three columns before the last one. That is where the repeat must be reported.
        twice.insert(twice.size() - 1, R"(,"port":8)");
        EXPECT_EQ(read<Row>(twice).error(), "duplicate field `port` at line 1 column " + std::to_string(twice.size() - 3));

        std::string extra(doc);
        // "pa" lies between "name" and "port" in byte order and starts like the latter. It must
        // land in the columns without upsetting the match of the port that follows at once.
        extra.insert(extra.find(R"("port")"), R"("pa":1,)");
        auto with_column = read<Row>(extra);
        ASSERT_TRUE(with_column.ok()) << with_column.error();
        EXPECT_EQ(with_column->columns, (Columns{{"pa", "1"}}));
        EXPECT_EQ(with_column->port, 7);
    }
}

TEST(JsonWriter, WritesSortedCompactAndKeepsNullVersusAbsent) {
    struct Case {
        std::string_view input;
        std::string_view output;
    };
    // A missing t0 is left out and a null one is written as null. Missing plain members are still
    // written, with their defaults: seq gives [] and delta gives -1. In the last case avg goes
    // before delta, lost between flag and name, and zz to the end, so columns and fields form one
    // sorted sequence.
    const Case cases[] = {
        {R"({"port":1,"name":"x"})", R"({"delta":-1,"flag":false,"name":"x","port":1,"seq":[]})"},
        {R"({"port":1,"name":"x","t0":null})", R"({"delta":-1,"flag":false,"name":"x","port":1,"seq":[],"t0":null})"},
        {R"({"port":1,"name":"x","t0":"2025-01-01T00:00:00Z","times":["a\"b"]})",
         R"({"delta":-1,"flag":false,"name":"x","port":1,"seq":[],"t0":"2025-01-01T00:00:00Z","times":["a\"b"]})"},
        {R"({"port":1,"name":"x","inner":{"count":7},"seq":[3,4]})",
         R"({"delta":-1,"flag":false,"inner":{"count":7},"name":"x","port":1,"seq":[3,4]})"},
        // Value columns merge into the sorted order with their values unchanged.
        {R"({"port":1,"name":"x","lost":[0,2],"avg":[1.5,3.0],"zz":{"b":1,"a":"\u0001"}})",
         R"({"avg":[1.5,3.0],"delta":-1,"flag":false,"lost":[0,2],"name":"x","port":1,"seq":[],"zz":{"a":"\u0001","b":1}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = read<Row>(c.input);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(to_json(*r), c.output);
    }
}

struct Flags {
    std::vector<bool> bits;
};
constexpr std::array FLAGS_FIELDS{field<&Flags::bits>("bits")};
constexpr auto FLAGS_SORTED = sorted_order(FLAGS_FIELDS);
constexpr RecordDesc FLAGS_RECORD{.expecting = "struct Flags", .fields = FLAGS_FIELDS, .sorted = FLAGS_SORTED};
const RecordDesc& json_record(const Flags*) { return FLAGS_RECORD; }

// std::vector<bool> has no element addresses; it reads and writes like any other array.
TEST(JsonReader, BoolVectors) {
    auto r = read<Flags>(R"({"bits":[true,false,true]})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->bits, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(to_json(*r), R"({"bits":[true,false,true]})");
    // The first element is fine and the second is not: one wrong element refuses the whole
    // document, and the position is that of the element.
    auto bad = read<Flags>(R"({"bits":[true,1]})");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected a boolean at line 1 column 15");
}

}  // namespace
}  // namespace brenvik::json

namespace brenvik::json {
namespace {

// Holds one column of each typed kind. v is required and t is not, so most inputs can leave t out
// and see it written as [].
struct Cols {
    NumberColumn v;
    TextColumn t;
};
constexpr std::array COLS_FIELDS{field<&Cols::v>("v"), field<&Cols::t>("t", Need::Defaulted)};
constexpr auto COLS_SORTED = sorted_order(COLS_FIELDS);
constexpr RecordDesc COLS_RECORD{.expecting = "struct Cols", .fields = COLS_FIELDS, .sorted = COLS_SORTED};
const RecordDesc& json_record(const Cols*) { return COLS_RECORD; }

TEST(JsonReader, NumberColumnsReadLenientlyTextColumnsStrictly) {
    struct Case {
        std::string_view input;
        std::string_view rewritten;  // NaN written back as null
    };
    // An element of v that is no number becomes NaN in its own place, so six elements in give six
    // out and the positions still match other columns. A v that is no array at all reads as empty.
    // Numbers are held as doubles: 9007199254740993 has no exact double and comes back as
    // 9007199254740992.0.
    const Case cases[] = {
        {R"({"v":[1,22,333]})", R"({"t":[],"v":[1,22,333]})"},
        {R"({"v":[ 1.5 , -2, 9007199254740993 ,1e3]})", R"({"t":[],"v":[1.5,-2.0,9007199254740992.0,1000]})"},
        {R"({"v":[null,"x",{"a":[1]},[2],true,4]})", R"({"t":[],"v":[null,null,null,null,null,4]})"},
        {R"({"v":null})", R"({"t":[],"v":[]})"},
        {R"({"v":"text"})", R"({"t":[],"v":[]})"},
        {R"({"v":[]})", R"({"t":[],"v":[]})"},
        {R"({"v":[],"t":["a", "", "b\nc\u00e9"]})", R"({"t":["a","","b\ncé"],"v":[]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = read<Cols>(c.input);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(to_json(*r), c.rewritten);
    }
    // The leniency covers types only. Broken syntax and numbers beyond the double range still
    // fail, even inside v, and t refuses a null that v would take.
    EXPECT_EQ(read<Cols>(R"({"v":[1,])").error(), "expected value at line 1 column 9");
    EXPECT_EQ(read<Cols>(R"({"v":[1e999]})").error(), "number out of range at line 1 column 11");
    EXPECT_EQ(read<Cols>(R"({"v":[],"t":["a",null]})").error(),
              "invalid type: null, expected a string at line 1 column 21");
    const auto texts = read<Cols>(R"({"v":[],"t":["x","yz"]})");
    ASSERT_TRUE(texts);
    ASSERT_EQ(texts->t.size(), 2u);
    EXPECT_EQ(texts->t[1], "yz");
}

}  // namespace
}  // namespace brenvik::json

namespace brenvik::json {
namespace {

// A record with as many fields as a table may list: the last one still counts as seen,
// missing and repeated.
struct Wide {
    std::array<std::uint64_t, MAX_FIELDS> v{};
};

// Makes the names as digits with leading zeros, so 7 gives f07 and 63 gives f63. The array has
// static storage because the field table keeps views into it. The names have no terminating zero,
// so their users must pass the length 3.
constexpr auto WIDE_NAMES = [] {
    std::array<std::array<char, 3>, MAX_FIELDS> names{};
    for (std::size_t i = 0; i < MAX_FIELDS; ++i) {
        names[i] = {'f', static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10)};
    }
    return names;
}();

// One function for each index, since a plain function pointer can't carry the index along. The
// field<> helper is no use here: it takes a pointer to member, and C++ has none for an array
// element.
template <std::size_t I>
void* wide_slot(void* r) {
    return &static_cast<Wide*>(r)->v[I];
}
template <std::size_t I>
const void* wide_cslot(const void* r) {
    return &static_cast<const Wide*>(r)->v[I];
}
// Expands the index pack into one entry for each I, tying name, slot and const slot to the same
// index.
template <std::size_t... I>
constexpr std::array<Field, sizeof...(I)> wide_fields(std::index_sequence<I...>) {
    return {Field{std::string_view(WIDE_NAMES[I].data(), 3), &type_of<std::uint64_t>(), Need::Required,
                  &wide_slot<I>, &wide_cslot<I>}...};
}

constexpr auto WIDE_FIELDS = wide_fields(std::make_index_sequence<MAX_FIELDS>{});
// Thanks to the leading zeros, byte order is index order: f09 sorts before f10.
constexpr auto WIDE_SORTED = sorted_order(WIDE_FIELDS);
constexpr RecordDesc WIDE_RECORD{
    .expecting = "struct Wide", .fields = WIDE_FIELDS, .unknown = Unknown::Reject, .sorted = WIDE_SORTED};
const RecordDesc& json_record(const Wide*) { return WIDE_RECORD; }

// Members f00..f63 with their index as value, in the given order, then `extra`.
std::string wide_document(bool reversed, std::size_t leave_out, std::string_view extra) {
    std::string doc = "{";
    for (std::size_t k = 0; k < MAX_FIELDS; ++k) {
        const std::size_t i = reversed ? MAX_FIELDS - 1 - k : k;
        // Passing MAX_FIELDS as leave_out drops nothing, because no index reaches it.
        if (i == leave_out) continue;
        // Looks at the text rather than at k, because the first member may be the one left out.
        // The extra text gets no comma here and must bring its own.
        if (doc.size() > 1) doc += ',';
        // Appended piece by piece: GCC 12 warns (-Wrestrict) about a chain of operator+ here.
        doc += '"';
        doc.append(WIDE_NAMES[i].data(), 3);
        doc += "\":";
        doc += std::to_string(i);
    }
    return doc + std::string(extra) + "}";
}

TEST(JsonReader, ReadsEveryFieldOfTheWidestRecord) {
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        auto r = read<Wide>(wide_document(reversed, MAX_FIELDS, ""));
        ASSERT_TRUE(r.ok()) << r.error();
        // With the index as value, two members stored in each other's slots would show up.
        for (std::size_t i = 0; i < MAX_FIELDS; ++i) EXPECT_EQ(r->v[i], i) << "f" << i;
        // Whatever the input order, the output must equal the document in index order, which is
        // also the sorted one.
        EXPECT_EQ(to_json(*r), wide_document(false, MAX_FIELDS, ""));
    }
    // The last index is used for both failures because a limit that is off by one would lose track
    // of exactly that field. A missing field is reported at the closing brace, hence the full
    // length; the repeated key ends three columns before it.
    const std::string missing = wide_document(false, MAX_FIELDS - 1, "");
    EXPECT_EQ(read<Wide>(missing).error(),
              "missing field `f63` at line 1 column " + std::to_string(missing.size()));
    const std::string twice = wide_document(false, MAX_FIELDS, ",\"f63\":0");
    EXPECT_EQ(read<Wide>(twice).error(), "duplicate field `f63` at line 1 column " + std::to_string(twice.size() - 3));
}

}  // namespace
}  // namespace brenvik::json
