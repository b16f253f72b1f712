#include "app/main_window.h"
#include "bench_main.h"
#include "editor/sql_highlighter.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QClipboard>
#include <QtGui/QSyntaxHighlighter>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTextEdit>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// About 2 MB of SQL in 20,000 lines, with keywords, strings and comments on every line.
QString make_script()
{
    const char *templates[] = {
        "SELECT id, name, created_at FROM users_%1 WHERE status = 'active %1' AND score > %1 "
        "-- recent users\n",
        "INSERT INTO orders_%1 (id, note, \"total\") VALUES (%1, 'it''s paid', 12.5) -- import "
        "batch\n",
        "UPDATE accounts SET balance = balance - %1 WHERE owner LIKE 'O''Brien%' OR id IN (1, 2) "
        "-- fix\n",
        "CREATE TABLE IF NOT EXISTS log_%1 (id INT PRIMARY KEY, msg VARCHAR(80) DEFAULT 'none') "
        "-- keep\n",
        "DELETE FROM sessions WHERE expires_at < '2024-01-%1' AND user_id IS NOT NULL -- tidy up "
        "old\n",
    };
    QString script;
    script.reserve(2'200'000);
    for (int line = 0; line < 20'000; ++line)
        script += QString::fromLatin1(templates[line % 5]).arg(line);
    script.chop(1);
    return script;
}

const QString &script()
{
    static const QString text = make_script();
    return text;
}

// The floor: Qt's own highlighting machinery and the layout, with nothing coloured.
class NoopHighlighter : public QSyntaxHighlighter
{
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    void highlightBlock(const QString &) override { }
};

// The straightforward colouring to compare with: one case-insensitive regular expression per
// keyword, then one each for single quotes, double quotes and the comment.
class RegexHighlighter : public QSyntaxHighlighter
{
public:
    explicit RegexHighlighter(QTextDocument *parent) : QSyntaxHighlighter(parent)
    {
        keyword_format.setForeground(QColor(86, 156, 214));
        keyword_format.setFontWeight(QFont::Bold);
        string_format.setForeground(QColor(206, 145, 120));
        comment_format.setForeground(QColor(106, 153, 85));
        for (const char *word : SQL_KEYWORDS)
            keywords.emplace_back(QStringLiteral("\\b%1\\b").arg(QLatin1String(word)),
                                  QRegularExpression::CaseInsensitiveOption
                                      | QRegularExpression::UseUnicodePropertiesOption);
    }

protected:
    void highlightBlock(const QString &text) override
    {
        for (const QRegularExpression &keyword : keywords)
            apply(keyword, text, keyword_format);
        apply(single_quoted, text, string_format);
        apply(double_quoted, text, string_format);
        apply(comment, text, comment_format);
    }

private:
    void apply(const QRegularExpression &expression, const QString &text,
               const QTextCharFormat &format)
    {
        for (auto it = expression.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            setFormat(int(match.capturedStart()), int(match.capturedLength()), format);
        }
    }

    QTextCharFormat keyword_format, string_format, comment_format;
    std::vector<QRegularExpression> keywords;
    const QRegularExpression single_quoted {QStringLiteral("'[^']*'")};
    const QRegularExpression double_quoted {QStringLiteral("\"[^\"]*\"")};
    const QRegularExpression comment {QStringLiteral("--[^\\n]*")};
};

// The colouring itself at no cost: spans worked out beforehand for every line of the script,
// only looked up and applied. What it costs beyond the do-nothing highlighter is Qt's price
// for holding and laying out the coloured text, which any highlighter pays.
class GivenSpansHighlighter : public QSyntaxHighlighter
{
public:
    GivenSpansHighlighter(QTextDocument *parent, const QHash<QString, std::vector<Span>> &spans)
        : QSyntaxHighlighter(parent), spans_(spans)
    {
        formats_[0].setForeground(QColor(86, 156, 214));
        formats_[0].setFontWeight(QFont::Bold);
        formats_[1].setForeground(QColor(206, 145, 120));
        formats_[2].setForeground(QColor(106, 153, 85));
    }

protected:
    void highlightBlock(const QString &text) override
    {
        const auto it = spans_.constFind(text);
        if (it == spans_.constEnd())
            return;
        for (const Span &span : *it)
            setFormat(span.start, span.length, formats_[int(span.kind)]);
    }

private:
    const QHash<QString, std::vector<Span>> &spans_;
    QTextCharFormat formats_[3];
};

const QHash<QString, std::vector<Span>> &script_spans()
{
    static const QHash<QString, std::vector<Span>> spans = [] {
        QHash<QString, std::vector<Span>> by_line;
        for (const QString &line : script().split(u'\n'))
            by_line.insert(line, scan_sql_block(line));
        return by_line;
    }();
    return spans;
}

using MakeHighlighter = std::function<std::unique_ptr<QSyntaxHighlighter>(QTextDocument *)>;

// Seconds to set the script into an editor with the given highlighter. A shown editor lays the
// text out in full, as one on screen does; a hidden one leaves the layout undone, so that only
// the highlighting pass and the document's own work are timed.
double time_one(const MakeHighlighter &make, bool laid_out)
{
    QTextEdit edit;
    edit.resize(1000, 800);
    if (laid_out) {
        edit.show();
        QApplication::processEvents();
    }
    const std::unique_ptr<QSyntaxHighlighter> highlighter = make(edit.document());
    const auto start = std::chrono::steady_clock::now();
    edit.setPlainText(script());
    benchmark::DoNotOptimize(edit.document()->documentLayout()->documentSize());
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(stop - start).count();
}

// The colourings measured in the same run, interleaved so that drift affects all alike. The
// iteration time is that of SQLHighlighter; the others and the ratios are counters, under
// names that start with prefix.
void compare_highlighters(benchmark::State &state, bool laid_out, const std::string &prefix)
{
    const MakeHighlighter sql
        = [](QTextDocument *d) { return std::make_unique<SQLHighlighter>(d); };
    const MakeHighlighter noop
        = [](QTextDocument *d) { return std::make_unique<NoopHighlighter>(d); };
    const MakeHighlighter regex
        = [](QTextDocument *d) { return std::make_unique<RegexHighlighter>(d); };
    const MakeHighlighter given = [](QTextDocument *d) {
        return std::make_unique<GivenSpansHighlighter>(d, script_spans());
    };
    script_spans();
    double sql_total = 0, noop_total = 0, regex_total = 0, given_total = 0;
    for (auto _ : state) {
        const double sql_time = time_one(sql, laid_out);
        noop_total += time_one(noop, laid_out);
        regex_total += time_one(regex, laid_out);
        given_total += time_one(given, laid_out);
        sql_total += sql_time;
        state.SetIterationTime(sql_time);
    }
    const double n = double(state.iterations());
    state.counters[prefix + "sql_highlighter_ms"] = 1000 * sql_total / n;
    state.counters[prefix + "noop_ms"] = 1000 * noop_total / n;
    state.counters[prefix + "regex_ms"] = 1000 * regex_total / n;
    state.counters[prefix + "given_spans_ms"] = 1000 * given_total / n;
    state.counters[prefix + "ratio_to_noop"] = sql_total / noop_total;
    state.counters[prefix + "speedup_vs_regex"] = regex_total / sql_total;
    state.counters[prefix + "given_spans_ratio_to_noop"] = given_total / noop_total;
}

// The script set into the editor and laid out: what a user who pastes it waits for.
void BM_highlight_script(benchmark::State &state)
{
    compare_highlighters(state, true, "");
    state.counters["script_bytes"] = double(script().toUtf8().size());
}
BENCHMARK(BM_highlight_script)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same without the layout: the highlighting pass against Qt's bare machinery.
void BM_highlight_script_without_layout(benchmark::State &state)
{
    compare_highlighters(state, false, "unlaid_");
}
BENCHMARK(BM_highlight_script_without_layout)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The script into the real editor: the Query tab's editor of a shown main window, with its
// font, the window's style sheet and its own highlighter, against the same window whose
// highlighter only applies the spans worked out beforehand (the floor that Qt's text layout
// sets for these spans). Both a paste of the whole script, which leaves the cursor at its end,
// and setPlainText are timed up to the document laid out and the editor repainted. Each run
// starts from a new window; the ratios are medians of the ratios of runs made in pairs.
double time_in_editor(bool given_spans, bool paste)
{
    SQLManagerWindow window;
    window.show();
    window.tabs->setCurrentIndex(0);
    QApplication::processEvents();
    QTextEdit *edit = window.query_edit;
    std::unique_ptr<GivenSpansHighlighter> given;
    if (given_spans) {
        window.highlighter->setDocument(nullptr);
        given = std::make_unique<GivenSpansHighlighter>(edit->document(), script_spans());
    }
    edit->setFocus();
    const auto start = std::chrono::steady_clock::now();
    if (paste)
        edit->paste();
    else
        edit->setPlainText(script());
    benchmark::DoNotOptimize(edit->document()->documentLayout()->documentSize());
    edit->repaint();
    const auto stop = std::chrono::steady_clock::now();
    if (edit->document()->characterCount() != script().size() + 1
        || (paste && !edit->textCursor().atEnd()))
        return -1;
    return std::chrono::duration<double>(stop - start).count();
}

double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_highlight_in_editor(benchmark::State &state)
{
    script_spans();
    QApplication::clipboard()->setText(script());
    std::vector<double> paste_sql, paste_given, set_sql, set_given, paste_ratios, set_ratios;
    bool given_first = false;
    for (auto _ : state) {
        // Each pair runs back to back, in turns of which goes first, so that a drift of the
        // machine's speed falls on both sides of a ratio.
        const auto pair = [&](bool paste) {
            const double first = time_in_editor(given_first, paste);
            const double second = time_in_editor(!given_first, paste);
            return given_first ? std::pair {second, first} : std::pair {first, second};
        };
        const auto [paste_own, paste_floor] = pair(true);
        const auto [set_own, set_floor] = pair(false);
        given_first = !given_first;
        if (paste_own < 0 || paste_floor < 0 || set_own < 0 || set_floor < 0) {
            state.SkipWithError("the editor did not get the whole script");
            return;
        }
        paste_sql.push_back(paste_own);
        paste_given.push_back(paste_floor);
        set_sql.push_back(set_own);
        set_given.push_back(set_floor);
        paste_ratios.push_back(paste_own / paste_floor);
        set_ratios.push_back(set_own / set_floor);
        state.SetIterationTime(paste_own);
    }
    state.counters["paste_ms"] = median_of(paste_sql) * 1e3;
    state.counters["paste_given_spans_ms"] = median_of(paste_given) * 1e3;
    state.counters["paste_ratio_to_given_spans"] = median_of(paste_ratios);
    state.counters["set_ms"] = median_of(set_sql) * 1e3;
    state.counters["set_given_spans_ms"] = median_of(set_given) * 1e3;
    state.counters["set_ratio_to_given_spans"] = median_of(set_ratios);
}
BENCHMARK(BM_highlight_in_editor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// A literal of 1 MiB on one line (a hex value in an INSERT, no space in it), set into the real
// editor and pasted there, against the same bytes broken into lines of 80 characters: each up
// to the document laid out and the editor repainted, in pairs that take turns in which goes
// first; the ratios are medians of the pairs' ratios.
QString long_line_sql(bool broken)
{
    constexpr int LITERAL_BYTES = 1 << 20;
    const QString head = QStringLiteral("INSERT INTO blobs VALUES (1, x'");
    QString sql = head;
    sql.reserve(LITERAL_BYTES + 64);
    for (int i = 0; sql.size() < LITERAL_BYTES; ++i) {
        if (broken && (sql.size() + 1) % 81 == 0)
            sql += QLatin1Char('\n');
        else
            sql += QLatin1Char("0123456789abcdef"[(i * 7 + i / 16) % 16]);
    }
    return sql + QStringLiteral("')");
}

double time_long_line(const QString &sql, bool paste)
{
    SQLManagerWindow window;
    window.show();
    window.tabs->setCurrentIndex(0);
    QApplication::processEvents();
    QTextEdit *edit = window.query_edit;
    if (paste)
        QApplication::clipboard()->setText(sql);
    edit->setFocus();
    const auto start = std::chrono::steady_clock::now();
    if (paste)
        edit->paste();
    else
        edit->setPlainText(sql);
    benchmark::DoNotOptimize(edit->document()->documentLayout()->documentSize());
    edit->repaint();
    const auto stop = std::chrono::steady_clock::now();
    if (edit->document()->characterCount() != sql.size() + 1)
        return -1;
    return std::chrono::duration<double>(stop - start).count();
}

void BM_long_line_in_editor(benchmark::State &state)
{
    const QString line = long_line_sql(false);
    const QString lines = long_line_sql(true);
    std::vector<double> set_line, set_lines, paste_line, paste_lines, set_ratios, paste_ratios;
    bool line_first = false;
    for (auto _ : state) {
        const auto pair = [&](bool paste) {
            const double first = time_long_line(line_first ? line : lines, paste);
            const double second = time_long_line(line_first ? lines : line, paste);
            return line_first ? std::pair {first, second} : std::pair {second, first};
        };
        const auto [set_one, set_many] = pair(false);
        const auto [paste_one, paste_many] = pair(true);
        line_first = !line_first;
        if (set_one < 0 || set_many < 0 || paste_one < 0 || paste_many < 0) {
            state.SkipWithError("the editor did not get the whole text");
            return;
        }
        set_line.push_back(set_one);
        set_lines.push_back(set_many);
        paste_line.push_back(paste_one);
        paste_lines.push_back(paste_many);
        set_ratios.push_back(set_one / set_many);
        paste_ratios.push_back(paste_one / paste_many);
        state.SetIterationTime(set_one);
    }
    state.counters["long_line_set_ms"] = median_of(set_line) * 1e3;
    state.counters["long_line_paste_ms"] = median_of(paste_line) * 1e3;
    state.counters["lines_set_ms"] = median_of(set_lines) * 1e3;
    state.counters["lines_paste_ms"] = median_of(paste_lines) * 1e3;
    state.counters["long_line_set_ratio_to_lines"] = median_of(set_ratios);
    state.counters["long_line_paste_ratio_to_lines"] = median_of(paste_ratios);
}
BENCHMARK(BM_long_line_in_editor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// The scanner alone over every line of the script, without Qt's text machinery.
void BM_scan_script_lines(benchmark::State &state)
{
    const QStringList lines = script().split(u'\n');
    for (auto _ : state) {
        size_t spans = 0;
        for (const QString &line : lines)
            spans += scan_sql_block(line).size();
        benchmark::DoNotOptimize(spans);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * script().size());
}
BENCHMARK(BM_scan_script_lines)->Unit(benchmark::kMillisecond);

} // namespace

QUARNVEIL_BENCHMARK_MAIN()
