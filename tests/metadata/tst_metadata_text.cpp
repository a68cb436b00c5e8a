/*
 * Checks the text handling around song metadata with Qt Test tables: cleaning titles for cover
 * searches, escaping, shortening, decoding response bodies and reading JSON values. A slot ending
 * in _data fills a table of named rows; Qt Test runs it first and then calls the slot of the same
 * base name once per row, where QFETCH reads the columns back by name and type. The slots share
 * nothing but one constant string, so rows can be added or reordered. Expected values pin the
 * exact output, down to single spaces and code units.
 */
#include <QJsonValue>
#include <QTest>

#include "metadata/body_text.h"
#include "metadata/cover_query_text.h"
#include "metadata/cover_service_answer.h"
#include "metadata/json_text.h"
#include "metadata/metadata_exception.h"
#include "metadata/now_playing.h"

using OptionalText = std::optional<QString>;
// Qt's metatype system carries the table cells between addColumn and QFETCH, so the type has to be
// known to it. An empty optional is an expected result of its own here, distinct from an empty
// string.
Q_DECLARE_METATYPE(OptionalText)
using OptionalInteger = std::optional<qint64>;
Q_DECLARE_METATYPE(OptionalInteger)

namespace {

// A lone surrogate, as a JSON "\ud800" escape can deliver it.
const QString loneSurrogate = QString(QChar(0xD800));

}  // namespace

// Qt Test finds its test functions among the private slots. Several slots bear the name of the
// function they test, so those calls need a leading :: to get past the member.
class TestMetadataText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The first slash turns into a comma, each closed part in parentheses goes together with the
    // plain spaces around it, and the ends are trimmed. Nothing is put in place of a part, so the
    // words on either side of it run together.
    void cleanCoverQuery_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first slash only") << "AC/DC/Live"
                                          << "AC,DC/Live";
        QTest::newRow("trailing part") << "Song (Radio Edit)"
                                       << "Song";
        QTest::newRow("middle part joins words") << "Hello (feat. X) World"
                                                 << "HelloWorld";
        QTest::newRow("whole text") << "(Jingle)"
                                    << "";
        QTest::newRow("several parts") << "A (x) B (y)"
                                       << "AB";
        // A part ends at the first closing parenthesis, whatever is nested in it: "((a)" goes with
        // the spaces on both sides, and "b)" stays behind.
        QTest::newRow("nested stops at first close") << "Nested ((a) b)"
                                                     << "Nestedb)";
        QTest::newRow("unclosed stays") << "Open (paren"
                                        << "Open (paren";
        // No-break spaces beside a part stay, while the final trim also takes wider Unicode
        // spaces, as the ideographic space row shows. The two steps must not share one definition
        // of a space.
        QTest::newRow("only plain spaces go with it")
            << QStringLiteral("A\u00A0(x)\u00A0B") << QStringLiteral("A\u00A0\u00A0B");
        QTest::newRow("newline inside the part") << "Song (Live\nTake) Two"
                                                 << "SongTwo";
        QTest::newRow("polish letters")
            << QStringLiteral("Zażółć/gęślą (Remix)") << QStringLiteral("Zażółć,gęślą");
        QTest::newRow("trim covers ideographic space")
            << QStringLiteral("\u3000Song\u2003") << QStringLiteral("Song");
        QTest::newRow("lone surrogate kept") << loneSurrogate + " (x) y" << loneSurrogate + "y";
    }
    void cleanCoverQuery() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(::cleanCoverQuery(text), expected);
    }

    // An empty optional means there is no different title to offer: either the text came out
    // unchanged or nothing was left of it.
    void stripKovCafeEdition_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptionalText>("expected");
        QTest::newRow("dash and number")
            << "Morning Show - KOV Cafe 12" << OptionalText("Morning Show");
        QTest::newRow("any letter case") << "Song -kov CAFE 7" << OptionalText("Song");
        QTest::newRow("middle, spaces closed up")
            << "Song KOV Cafe 3 Remix" << OptionalText("Song Remix");
        QTest::newRow("dash spacing tidied")
            << "Song -\tKOV Cafe 9 -  Live" << OptionalText("Song - Live");
        QTest::newRow("unicode white space")
            << QStringLiteral("Song\u00A0-\u2003KOV Cafe\u20035") << OptionalText("Song");
        // The number must end at a word boundary that knows ASCII letters only. "12b" has no
        // boundary after the 2, so nothing matches. In the next row "ą" is not a word character,
        // so the edition goes and the letter closes up to "Songą".
        QTest::newRow("number glued to a letter") << "Song - KOV Cafe 12b" << OptionalText();
        QTest::newRow("ascii word boundary only")
            << QStringLiteral("Song - KOV Cafe 12ą") << OptionalText(QStringLiteral("Songą"));
        QTest::newRow("ascii digits only")
            << QStringLiteral("Song - KOV Cafe ١٢") << OptionalText();
        // U+212A folds to k under Unicode case rules, so ignoring case has to be limited to ASCII
        // letters.
        QTest::newRow("kelvin sign is no k")
            << QStringLiteral("Song - \u212AOV Cafe 5") << OptionalText();
        QTest::newRow("nothing left") << " KOV Cafe 5 " << OptionalText();
        QTest::newRow("no edition") << "Plain Song" << OptionalText();
        // The double space keeps the edition from matching, yet white space is still collapsed.
        // The text differs from the input, so it is returned although no edition was removed.
        QTest::newRow("only tidying changes it")
            << "Song KOV  Cafe 1" << OptionalText("Song KOV Cafe 1");
    }
    void stripKovCafeEdition() {
        QFETCH(QString, text);
        QFETCH(OptionalText, expected);
        QCOMPARE(::stripKovCafeEdition(text), expected);
    }

    void escapeMusicBrainzQuery_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Band"
                               << "Band";
        QTest::newRow("quote") << "12\" Mix"
                               << "12\\\" Mix";
        // Backslashes have to be doubled before quotes are escaped. The other way round, the
        // backslash added for the quote would be doubled too, leaving four backslashes and a bare
        // quote.
        QTest::newRow("backslash before quote") << "a\\\"b"
                                                << "a\\\\\\\"b";
    }
    void escapeMusicBrainzQuery() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(::escapeMusicBrainzQuery(text), expected);
    }

    // White space is collapsed and trimmed first; what is then longer than 220 code units is cut
    // there and given three dots, so a cut result has 223.
    void shorten_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("runs collapse") << " a \n\t b\r\n"
                                       << "a b";
        QTest::newRow("no-break spaces") << QStringLiteral("a\u00A0\u00A0b\uFEFF") << "a b";
        // QChar::isSpace counts U+0085 as white space but not U+FEFF, the reverse of what these
        // two rows ask for, so QString::simplified would not do here.
        QTest::newRow("next line is no white space")
            << QStringLiteral("a\u0085b") << QStringLiteral("a\u0085b");
        QTest::newRow("220 kept") << QString(220, 'x') << QString(220, 'x');
        QTest::newRow("221 cut") << QString(221, 'x') << QString(220, 'x') + "...";
        // The raw text has 110 + 6 + 109 = 225 units, but collapsing leaves 110 + 1 + 109 = 220,
        // just within the limit.
        QTest::newRow("counted after collapsing")
            << QString(110, 'x') + "      " + QString(109, 'y')
            << QString(110, 'x') + " " + QString(109, 'y');
        // The emoji takes two code units, which makes 221, and the cut falls between them. The
        // leading half stays, and left(1) picks out that half for the expected text.
        QTest::newRow("code units, not characters")
            << QString(219, 'x') + QStringLiteral("😀")
            << QString(219, 'x') + QStringLiteral("😀").left(1) + "...";
    }
    void shorten() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(::shorten(text), expected);
    }

    // coverBaseTitle drops one trailing "- KOV". coverTitleCandidates then gives the cleaned
    // title, followed by the title without its edition if that differs.
    void searchTerms_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("candidates");
        QTest::newRow("suffix") << "Song - KOV" << QStringList{"Song"};
        QTest::newRow("suffix any case and spacing") << "Song  -kOv" << QStringList{"Song"};
        QTest::newRow("suffix only at the end") << "Song - KOV - KOV" << QStringList{"Song - KOV"};
        QTest::newRow("not a suffix") << "Song - KOVA" << QStringList{"Song - KOVA"};
        QTest::newRow("kelvin sign")
            << QStringLiteral("Song - \u212AOV") << QStringList{QStringLiteral("Song - \u212AOV")};
        QTest::newRow("suffix, then the edition")
            << "Morning Mix - KOV Cafe 12 - KOV"
            << QStringList{"Morning Mix - KOV Cafe 12", "Morning Mix"};
        // Without the suffix the title is "Song (Live) - KOV Cafe 2". Cleaning closes it up to
        // "Song- KOV Cafe 2", and the edition is stripped from that cleaned text.
        QTest::newRow("part removed before the edition")
            << "Song (Live) - KOV Cafe 2 - KOV" << QStringList{"Song- KOV Cafe 2", "Song"};
        // The list still holds one empty string, so callers cannot count on a candidate having
        // text.
        QTest::newRow("whole title in parentheses") << "(Jingle) - KOV" << QStringList{""};
    }
    void searchTerms() {
        QFETCH(QString, title);
        QFETCH(QStringList, candidates);
        const NowPlaying record(title, QStringLiteral("Band"), QString(), {});
        QCOMPARE(coverTitleCandidates(coverBaseTitle(record)), candidates);
    }

    // A charset named in the type decides first, then a JSON type means UTF-8, then a UTF-8
    // byte-order mark does, and Latin-1 is what remains. Bytes that do not fit the chosen charset
    // are an error and are not replaced.
    void decodeBody_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");  // null: decoding fails with that message
        QTest::addColumn<QString>("error");
        const QByteArray polishUtf8 = QStringLiteral("Zażółć").toUtf8();
        QTest::newRow("json is utf-8") << QByteArray("application/json") << polishUtf8
                                       << QStringLiteral("Zażółć") << QString();
        QTest::newRow("json type in any case") << QByteArray("Application/JSON ; x=y") << polishUtf8
                                               << QStringLiteral("Zażółć") << QString();
        QTest::newRow("empty charset is no charset")
            << QByteArray("application/json; charset=") << polishUtf8 << QStringLiteral("Zażółć")
            << QString();
        QTest::newRow("no type is latin-1")
            << QByteArray() << QByteArray("\xC5\xBC") << QStringLiteral("Å¼") << QString();
        QTest::newRow("other type is latin-1")
            << QByteArray("text/plain") << QByteArray("\xB3") << QStringLiteral("³") << QString();
        QTest::newRow("byte-order mark names utf-8 when nothing else does")
            << QByteArray("text/plain") << QByteArray("\xEF\xBB\xBF\xC5\x82")
            << QStringLiteral("\uFEFFł") << QString();
        QTest::newRow("a named charset wins over a byte-order mark")
            << QByteArray("text/plain; charset=ISO-8859-1") << QByteArray("\xEF\xBB\xBF")
            << QStringLiteral("ï»¿") << QString();
        QTest::newRow("named latin-1") << QByteArray("text/plain; charset=ISO-8859-1")
                                       << QByteArray("\xFF") << QStringLiteral("ÿ") << QString();
        // The d is written as \x64 because a hex escape swallows every hex digit after it: "\xF3d"
        // would be a single escape.
        QTest::newRow("windows-1250")
            << QByteArray("text/html; charset=windows-1250") << QByteArray("\xB3\xF3\x64\x9F")
            << QStringLiteral("łódź") << QString();
        QTest::newRow("quoted charset") << QByteArray("application/json;charset=\"ISO-8859-2\"")
                                        << QByteArray("\xB3") << QStringLiteral("ł") << QString();
        // The explicit length is needed because the bytes contain NULs, at the first of which the
        // text would otherwise end.
        QTest::newRow("charset overrides json")
            << QByteArray("application/json; charset=utf-16le") << QByteArray("A\0B\0", 4)
            << QStringLiteral("AB") << QString();
        QTest::newRow("broken utf-8") << QByteArray("application/json") << QByteArray("\xC3\x28")
                                      << QString() << "body is not valid UTF-8";
        // These bytes would encode U+D800, which UTF-8 forbids; the row below spells a slash in
        // two bytes instead of one. The message there says "utf-8" as the header spelled it, while
        // the JSON default is reported as "UTF-8".
        QTest::newRow("encoded surrogate")
            << QByteArray("application/json") << QByteArray("\xED\xA0\x80") << QString()
            << "body is not valid UTF-8";
        QTest::newRow("overlong utf-8")
            << QByteArray("text/plain; charset=utf-8") << QByteArray("\xC0\xAF") << QString()
            << "body is not valid utf-8";
        QTest::newRow("truncated utf-8") << QByteArray("application/json") << QByteArray("\"\xC5")
                                         << QString() << "body is not valid UTF-8";
        QTest::newRow("beyond ascii")
            << QByteArray("text/plain; charset=us-ascii") << QByteArray("\xE9") << QString()
            << "body is not valid us-ascii";
        QTest::newRow("unknown charset")
            << QByteArray("text/plain; charset=x-no-such") << QByteArray("a") << QString()
            << "unknown charset x-no-such";
        QTest::newRow("charset with converter options")
            << QByteArray("text/plain; charset=utf-8,swaplfnl") << QByteArray("a") << QString()
            << "unusable charset in Content-Type: text/plain; charset=utf-8,swaplfnl";
    }
    void decodeBody() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        if (error.isEmpty()) {
            QCOMPARE(decodeBodyText(body, contentType), expected);
            return;
        }
        // QFAIL is reached only if decoding gave a text after all, and prints that text to show
        // what was accepted.
        try {
            const QString text = decodeBodyText(body, contentType);
            QFAIL(qPrintable("decoded as " + text));
        } catch (const MetadataException& failure) {
            QCOMPARE(failure.message(), error);
        }
    }

    // Numbers and text follow different rules: the JSON number 500.9 is cut to 500, while a real
    // number inside a string is refused.
    void readInteger_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<OptionalInteger>("expected");
        QTest::newRow("integer") << "640" << OptionalInteger(640);
        // This is 2^53 + 1, which a double would round to 9007199254740992, so the value must not
        // pass through one.
        QTest::newRow("beyond double precision")
            << "9007199254740993" << OptionalInteger(9007199254740993LL);
        QTest::newRow("real toward zero") << "500.9" << OptionalInteger(500);
        QTest::newRow("negative real toward zero") << "-5.9" << OptionalInteger(-5);
        QTest::newRow("huge real") << "1e300" << OptionalInteger();
        QTest::newRow("text with spaces") << "\"  42 \"" << OptionalInteger(42);
        QTest::newRow("text with sign") << "\"+7\"" << OptionalInteger(7);
        QTest::newRow("hex text") << "\"-0x1F\"" << OptionalInteger(-31);
        QTest::newRow("hex text upper") << "\"0X1f\"" << OptionalInteger(31);
        QTest::newRow("largest") << "\"9223372036854775807\"" << OptionalInteger(INT64_MAX);
        // The magnitude here is one more than the largest qint64, so reading the digits as a
        // positive qint64 and negating afterwards would fail.
        QTest::newRow("smallest") << "\"-9223372036854775808\"" << OptionalInteger(INT64_MIN);
        QTest::newRow("too large text") << "\"9223372036854775808\"" << OptionalInteger();
        QTest::newRow("bare hex prefix") << "\"0x\"" << OptionalInteger();
        QTest::newRow("trailing letters") << "\"12a\"" << OptionalInteger();
        QTest::newRow("real text") << "\"1.5\"" << OptionalInteger();
        QTest::newRow("empty text") << "\"\"" << OptionalInteger();
        QTest::newRow("non-ascii digits") << QStringLiteral("\"٣\"") << OptionalInteger();
        QTest::newRow("boolean") << "true" << OptionalInteger();
        QTest::newRow("null") << "null" << OptionalInteger();
        QTest::newRow("array") << "[1]" << OptionalInteger();
    }
    void readInteger() {
        QFETCH(QString, json);
        QFETCH(OptionalInteger, expected);
        QString error;
        const std::optional<QJsonValue> value = ::parseJsonText(json, error);
        // Ends the row before the empty optional is dereferenced, and tells a bad sample apart
        // from a wrong readInteger result.
        QVERIFY2(value, qPrintable(error));
        QCOMPARE(CoverServiceAnswer::readInteger(*value), expected);
    }

    void parseJsonText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        QTest::newRow("scalar") << " 42 " << true;
        QTest::newRow("null") << "null" << true;
        // Put between brackets to let a scalar parse, this text would become a valid array of two
        // values, so the parser has to insist on exactly one.
        QTest::newRow("two values") << "1,2" << false;
        QTest::newRow("closing bracket smuggled") << "1],[2" << false;
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("out of range number") << "1e400" << false;
        QTest::newRow("too deep") << QString(5000, '[') + QString(5000, ']') << false;
        QTest::newRow("byte-order mark first") << QStringLiteral("\uFEFF{}") << true;
        QTest::newRow("byte-order mark after a space") << QStringLiteral(" \uFEFF{}") << false;
        QTest::newRow("byte-order mark after the value") << QStringLiteral("{}\uFEFF") << false;
    }
    void parseJsonText() {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        QString error;
        // JSON null counts as parsed, so success is judged by has_value and not by the value. The
        // error text must be filled exactly when parsing fails.
        QCOMPARE(::parseJsonText(text, error).has_value(), parses);
        QCOMPARE(error.isEmpty(), parses);
    }
};

QTEST_GUILESS_MAIN(TestMetadataText)
#include "tst_metadata_text.moc"
