/*
 * Checks the conversion between a list of profiles and the bytes of the connections file, with one
 * table of rows for each direction. Rows give their profiles as JSON text, which parse_list turns
 * into records. Encoding is compared byte for byte, while decoding is compared as compact JSON, so
 * spacing does not count there. Rows marked canonical tie the two directions together: their
 * decoded list must encode to the very bytes it came from.
 */
#include "profile_fixtures.h"
#include "profiles/store/connection_file.h"
#include "support/test_main.h"

#include <QtTest/QTest>

using connection_file::LineEnd;

// The connections file's bytes, both ways.
class TestConnectionFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encode_layout_data();
    void encode_layout();
    void decode_data();
    void decode();
};

void TestConnectionFile::encode_layout_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<QByteArray>("expected");

    // The MySQL record carries a password that EXAMPLE_LF lacks, so both example rows also check
    // that encode leaves it out.
    const QByteArray example =
        R"([{"type":"SQLite","name":"SQLite Connection","file":"C:/data/shop.db"},
            {"type":"MySQL","name":"MySQL Connection","host":"localhost","port":3306,
             "database":"shop","username":"app","password":"pw"}])";
    QTest::newRow("empty list") << QByteArray("[]") << false << QByteArray("[]");
    QTest::newRow("empty list, CR LF") << QByteArray("[]") << true << QByteArray("[]");
    QTest::newRow("example, LF") << example << false << EXAMPLE_LF;
    QTest::newRow("example, CR LF") << example << true << with_line_end(EXAMPLE_LF, LineEnd::CRLF);
    // The escaped slash comes back plain, and space and tilde stay as they are, while U+007F and
    // the characters above it become escapes with lowercase digits.
    QTest::newRow("escapes") << QByteArray(
        R"([{"name":"\"\\\/\b\f\n\r\t\u0001\u001f ~\u007f\u0080\u00e4\u20ac\uffff"}])")
                             << false << QByteArray(R"([
  {
    "name": "\"\\/\b\f\n\r\t\u0001\u001f ~\u007f\u0080\u00e4\u20ac\uffff"
  }
])");
    QTest::newRow("above U+FFFF") << QByteArray(R"([{"name":"\ud83d\ude00 \udbff\udfff"}])")
                                  << false << QByteArray(R"([
  {
    "name": "\ud83d\ude00 \udbff\udfff"
  }
])");
    // Keys keep their order, so zeta stays ahead of name, and empty objects and arrays take no
    // extra lines. The value of big is 2^64 - 1, the largest unsigned 64-bit integer, which must
    // not turn into a floating-point number.
    QTest::newRow("hand-written values, nested")
        << QByteArray(R"([{"type":"SQLite","zeta":1,"name":"n",
                           "extra":{"b":[1,-2,true,false,null,"s"],"a":{},"z":[]},
                           "list":[[],[{}]],"f":1.5,"big":18446744073709551615}])")
        << false << QByteArray(R"([
  {
    "type": "SQLite",
    "zeta": 1,
    "name": "n",
    "extra": {
      "b": [
        1,
        -2,
        true,
        false,
        null,
        "s"
      ],
      "a": {},
      "z": []
    },
    "list": [
      [],
      [
        {}
      ]
    ],
    "f": 1.5,
    "big": 18446744073709551615
  }
])");
    QTest::newRow("record without keys")
        << QByteArray(R"([{},{"name":"x"}])") << true
        << QByteArray("[\r\n  {},\r\n  {\r\n    \"name\": \"x\"\r\n  }\r\n]");
    // The password goes whether it stands between other keys or last. MySQL, the third kind, is
    // covered by the example rows.
    QTest::newRow("no password for the three kinds")
        << QByteArray(R"([{"type":"PostgreSQL","password":"pw","name":"p","port":5432},
                          {"type":"SQLite","name":"s","password":"pw"}])")
        << false << QByteArray(R"([
  {
    "type": "PostgreSQL",
    "name": "p",
    "port": 5432
  },
  {
    "type": "SQLite",
    "name": "s"
  }
])");
    // Not the program's to move into the store or to drop.
    QTest::newRow("a profile of no known kind keeps its password")
        << QByteArray(R"([{"type":"Oracle","name":"o","password":"pw"},{"name":"t","password":1}])")
        << false << QByteArray(R"([
  {
    "type": "Oracle",
    "name": "o",
    "password": "pw"
  },
  {
    "name": "t",
    "password": 1
  }
])");
}

void TestConnectionFile::encode_layout()
{
    QFETCH(QByteArray, list);
    QFETCH(bool, crlf);
    QFETCH(QByteArray, expected);

    const LineEnd line_end = crlf ? LineEnd::CRLF : LineEnd::LF;
    const QByteArray bytes = connection_file::encode(parse_list(list), line_end);
    QCOMPARE(bytes, expected);
    // Plain char may be signed, and then a byte such as 0xC3 would be negative and pass as below
    // 0x80; hence the cast.
    for (const char byte : bytes)
        QVERIFY2(static_cast<unsigned char>(byte) < 0x80, "a byte beyond ASCII");
    // Pins the sizes apart from the expected text: 15 lines have 14 line ends, and CR LF adds one
    // byte to each, so 247 + 14 = 261.
    if (QByteArray(QTest::currentDataTag()).startsWith("example"))
        QCOMPARE(bytes.size(), line_end == LineEnd::LF ? 247 : 261);
}

void TestConnectionFile::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");
    // A byte-order mark or a dropped password that is no text leaves this true; skipped elements,
    // a repeated key or text that is not one JSON array make it false.
    QTest::addColumn<bool>("used_whole");
    // Bytes in the layout that encode writes, which must come out of it unchanged.
    QTest::addColumn<bool>("canonical");

    const QByteArray example_json = R"([{"type":"SQLite","name":"SQLite Connection",
        "file":"C:/data/shop.db"},{"type":"MySQL","name":"MySQL Connection","host":"localhost",
        "port":3306,"database":"shop","username":"app"}])";
    QTest::newRow("written layout") << EXAMPLE_LF << example_json << true << true;
    QTest::newRow("CR LF line ends")
        << with_line_end(EXAMPLE_LF, LineEnd::CRLF) << example_json << true << false;
    QTest::newRow("empty array") << QByteArray("[]") << QByteArray("[]") << true << true;
    QTest::newRow("UTF-8 typed by hand")
        << QByteArray("[{\"name\": \"Caf\xc3\xa9 \xc3\xa4 \xf0\x9f\x98\x80\"}]")
        << QByteArray(R"([{"name":"Caf\u00e9 \u00e4 \ud83d\ude00"}])") << true << false;
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf[{\"name\":\"a\"}]")
                                     << QByteArray(R"([{"name":"a"}])") << true << false;
    // Here note precedes name and z precedes a, so sorting the keys on the way would break the
    // round trip.
    QTest::newRow("unknown and nested keys keep their place")
        << QByteArray(R"([
  {
    "note": "mine",
    "name": "n",
    "tags": [
      "a",
      {
        "z": null,
        "a": false
      }
    ],
    "type": "SQLite"
  }
])")
        << QByteArray(
               R"([{"note":"mine","name":"n","tags":["a",{"z":null,"a":false}],"type":"SQLite"}])")
        << true << true;
    QTest::newRow("fraction and exponent")
        << QByteArray(R"([{"name":"n","f":1.25,"e":2e3}])")
        << QByteArray(R"([{"name":"n","f":1.25,"e":2000.0}])") << true << false;
    QTest::newRow("server password kept in memory")
        << QByteArray(R"([{"type":"MySQL","name":"m","password":"pw"}])")
        << QByteArray(R"([{"type":"MySQL","name":"m","password":"pw"}])") << true << false;
    // Only the password key goes; the record and the host after it stay, and the bytes still count
    // as used whole.
    QTest::newRow("server password that is no text")
        << QByteArray(R"([{"type":"MySQL","name":"m","password":1234,"host":"h"}])")
        << QByteArray(R"([{"type":"MySQL","name":"m","host":"h"}])") << true << false;

    QTest::newRow("empty file") << QByteArray() << QByteArray("[]") << false << false;
    QTest::newRow("not JSON") << QByteArray("[{\"name\": ") << QByteArray("[]") << false << false;
    QTest::newRow("trailing text") << QByteArray("[] []") << QByteArray("[]") << false << false;
    QTest::newRow("comment") << QByteArray("[] // mine") << QByteArray("[]") << false << false;
    // The parser would take the NUL for the end of its input.
    QTest::newRow("bytes after a NUL") << QByteArray("[{\"name\":\"a\"}]\0[{\"name\":\"b\"}]", 29)
                                       << QByteArray(R"([{"name":"a"}])") << false << false;
    QTest::newRow("top-level object")
        << QByteArray(R"({"name":"a"})") << QByteArray("[]") << false << false;
    QTest::newRow("top-level text") << QByteArray(R"("a")") << QByteArray("[]") << false << false;
    // The two records with a text name survive in order. The number, the array, the null and the
    // records whose name is 7 or absent are skipped without losing their neighbours.
    QTest::newRow("elements that nothing can show")
        << QByteArray(R"([{"name":"a"},42,[],{"name":7},{"type":"SQLite"},null,{"name":"b"}])")
        << QByteArray(R"([{"name":"a"},{"name":"b"}])") << false << false;
    QTest::newRow("key given twice")
        << QByteArray(R"([{"name":"a","host":"h1","host":"h2"}])")
        << QByteArray(R"([{"name":"a","host":"h2"}])") << false << false;
    // This is 2^64, one more than an unsigned 64-bit integer can hold, so it is kept as a
    // floating-point number and the file does not count as used whole.
    QTest::newRow("integer beyond 64 bits")
        << QByteArray(R"([{"name":"a","n":18446744073709551616}])")
        << QByteArray(R"([{"name":"a","n":18446744073709551616.0}])") << false << false;
    // The brackets balance, so this is well-formed JSON, 302 levels deep with the outer array and
    // the object, yet the list comes out empty.
    QTest::newRow("nesting beyond reason")
        << "[{\"name\":\"a\",\"v\":" + QByteArray(300, '[') + QByteArray(300, ']') + "}]"
        << QByteArray("[]") << false << false;
#ifndef Q_OS_WIN
    // No UTF-8; the locale's encoding on Unix is UTF-8 too.
    QTest::newRow("Latin-1 bytes")
        << QByteArray("[{\"name\":\"\xe4\"}]") << QByteArray("[]") << false << false;
#endif
}

void TestConnectionFile::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QFETCH(bool, used_whole);
    QFETCH(bool, canonical);

    const connection_file::Content content = connection_file::decode(bytes);
    // Both sides go through the same dump, so formatting and escapes cancel out and a failure
    // prints two lists that can be compared by eye.
    QCOMPARE(dump_list(content.profiles), dump_list(parse_list(expected)));
    QCOMPARE(content.used_whole, used_whole);
    // The round trip encodes with LF, so the CR LF row cannot be marked canonical.
    if (canonical)
        QCOMPARE(connection_file::encode(content.profiles, LineEnd::LF), bytes);
}

QUARNVEIL_TEST_MAIN(TestConnectionFile)
#include "tst_connection_file.moc"
