#include "db/sql/sql_statements.h"

#include <array>
#include <cstring>

namespace {

bool is_space(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == u'\f' || u == u'\v';
}

bool is_word_start(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_' || u >= 0x80;
}

bool is_word_char(QChar c)
{
    const char16_t u = c.unicode();
    return is_word_start(c) || (u >= u'0' && u <= u'9') || u == u'$';
}

template<std::size_t N>
bool is_any_keyword(QStringView word, const std::array<const char *, N> &keywords)
{
    for (const char *keyword : keywords) {
        if (is_keyword(word, keyword))
            return true;
    }
    return false;
}

// What came last before the current token, for the rules that open a block.
enum class Previous { Nothing, Semicolon, Colon, Word, Other };

class Splitter
{
public:
    Splitter(DatabaseKind kind, QStringView text, std::optional<bool> backslash_escapes,
             std::vector<qsizetype> *lookalikes = nullptr)
        : kind_(kind), text_(text),
          backslash_escapes_(backslash_escapes.value_or(kind == DatabaseKind::MySQL)),
          lookalikes_(lookalikes)
    { }

    std::vector<SqlStatement> run()
    {
        begin_statement(0);
        while (i_ < text_.size()) {
            const QChar c = text_[i_];
            if (is_space(c)) {
                ++i_;
            } else if (in_executable_ && c == u'*' && at(i_ + 1) == u'/') {
                // The end of an executable comment, whose content was read as code.
                in_executable_ = false;
                i_ += 2;
            } else if (line_comment_here()) {
                skip_line();
            } else if (at(i_) == u'/' && at(i_ + 1) == u'*' && !executable_comment_here()) {
                skip_block_comment();
            } else if (c == u';' && depth_ == 0 && parens_ == 0) {
                end_statement(i_);
                ++i_;
                begin_statement(i_);
            } else {
                code();
            }
        }
        end_statement(text_.size());
        return std::move(statements_);
    }

private:
    bool mysql() const { return kind_ == DatabaseKind::MySQL; }
    bool postgres() const { return kind_ == DatabaseKind::PostgreSQL; }
    bool sqlite() const { return kind_ == DatabaseKind::SQLite; }

    char16_t at(qsizetype index) const { return index < text_.size() ? text_[index].unicode() : 0; }

    bool line_comment_here() const
    {
        if (mysql() && at(i_) == u'#')
            return true;
        if (at(i_) != u'-' || at(i_ + 1) != u'-')
            return false;
        // MySQL reads "--" as a comment only before white space or a control character.
        return !mysql() || i_ + 2 >= text_.size() || at(i_ + 2) <= u' ';
    }

    // MySQL's /*! ... */ and MariaDB's /*M! ... */ hold code that the server runs.
    bool executable_comment_here() const
    {
        return mysql() && (at(i_ + 2) == u'!' || (at(i_ + 2) == u'M' && at(i_ + 3) == u'!'));
    }

    void skip_line()
    {
        while (i_ < text_.size() && text_[i_] != u'\n')
            ++i_;
    }

    // An unclosed comment runs to the end of the text. Only PostgreSQL nests them.
    void skip_block_comment()
    {
        int nesting = 0;
        while (i_ < text_.size()) {
            if (at(i_) == u'/' && at(i_ + 1) == u'*') {
                if (nesting == 0 || postgres())
                    ++nesting;
                i_ += 2;
            } else if (at(i_) == u'*' && at(i_ + 1) == u'/') {
                i_ += 2;
                if (--nesting == 0)
                    return;
            } else {
                ++i_;
            }
        }
    }

    // Skips a quoted text or name that begins at i_: a doubled closing quote stays inside, and
    // where `escapes` holds, a backslash takes the next character with it. An unclosed one
    // runs to the end of the text.
    void skip_quoted(char16_t close, bool escapes)
    {
        ++i_;
        while (i_ < text_.size()) {
            const char16_t c = at(i_);
            if (escapes && c == u'\\') {
                i_ += 2;
            } else if (c == close) {
                ++i_;
                if (at(i_) != close || close == u']')
                    return;
                ++i_;
            } else {
                ++i_;
            }
        }
        i_ = text_.size();
    }

    // PostgreSQL's U&'...' at i_: a backslash in it is the start of a Unicode escape, never of
    // a quote, whatever standard_conforming_strings says.
    bool unicode_string() const
    {
        return i_ >= 2 && at(i_ - 1) == u'&' && (at(i_ - 2) == u'U' || at(i_ - 2) == u'u')
            && (i_ < 3 || !is_word_char(text_[i_ - 3]));
    }

    // PostgreSQL's $tag$ ... $tag$ at i_, when one begins there.
    bool skip_dollar_quote()
    {
        if (i_ > 0 && is_word_char(text_[i_ - 1]))
            return false; // a '$' inside a name
        qsizetype j = i_ + 1;
        if (at(j) != u'$') {
            if (j >= text_.size() || !is_word_start(text_[j]))
                return false; // $1, a parameter
            while (j < text_.size() && is_word_char(text_[j]) && text_[j] != u'$')
                ++j;
            if (at(j) != u'$')
                return false;
        }
        const QStringView tag = text_.sliced(i_, j + 1 - i_);
        const qsizetype close = text_.indexOf(tag, j + 1);
        i_ = close < 0 ? text_.size() : close + tag.size();
        return true;
    }

    void code()
    {
        if (current_.code_start < 0)
            current_.code_start = i_;
        const char16_t c = at(i_);
        if (c == u'/' && at(i_ + 1) == u'*') {
            // An executable comment: the server reads what it holds as code, so the scan does
            // too, and its marker and version are nothing to the statement.
            i_ += at(i_ + 2) == u'M' ? 4 : 3;
            while (at(i_) >= u'0' && at(i_) <= u'9')
                ++i_;
            in_executable_ = true;
            return;
        } else if (c == u'\'') {
            skip_quoted(u'\'',
                        mysql() ? backslash_escapes_
                                : escape_string_next_
                                || (postgres() && backslash_escapes_ && !unicode_string()));
            previous_ = Previous::Other;
        } else if (c == u'"') {
            // A text in MySQL, a name elsewhere.
            skip_quoted(u'"', mysql() && backslash_escapes_);
            previous_ = Previous::Other;
        } else if (c == u'`' && !postgres()) {
            skip_quoted(u'`', false);
            previous_ = Previous::Other;
        } else if (c == u'[' && sqlite()) {
            skip_quoted(u']', false);
            previous_ = Previous::Other;
        } else if (c == u'$' && postgres() && skip_dollar_quote()) {
            previous_ = Previous::Other;
        } else if (is_word_start(text_[i_])) {
            const qsizetype start = i_;
            while (i_ < text_.size() && is_word_char(text_[i_])) {
                if (lookalikes_ != nullptr && is_lookalike_space(text_[i_]))
                    lookalikes_->push_back(i_);
                ++i_;
            }
            word(text_.sliced(start, i_ - start));
            return; // word() sets what an E'...' text needs
        } else {
            if (postgres() && c == u'(')
                ++parens_;
            else if (postgres() && c == u')' && parens_ > 0)
                --parens_;
            if (c == u'(')
                ++open_parens_;
            else if (c == u')' && open_parens_ > 0)
                --open_parens_;
            if (c == u'(')
                saw_paren_ = true;
            previous_ = c == u':' ? Previous::Colon
                : c == u';'       ? Previous::Semicolon
                                  : Previous::Other;
            ++i_;
        }
        escape_string_next_ = false;
    }

    void word(QStringView word)
    {
        const bool first = words_ == 0;
        ++words_;
        if (first) {
            first_word_ = word;
            current_.is_call = mysql() && is_keyword(word, "CALL");
        }
        // PostgreSQL's E'...' takes backslash escapes.
        escape_string_next_ = postgres() && at(i_) == u'\'' && is_keyword(word, "E");
        if (mysql())
            mysql_word(word, first);
        else if (postgres())
            postgres_word(word);
        else
            sqlite_word(word);
        previous_word_ = word;
        previous_ = Previous::Word;
    }

    // A trigger's body runs from BEGIN to its END; CASE ... END may stand inside.
    void sqlite_word(QStringView word)
    {
        if (!program_) {
            program_
                = is_keyword(first_word_, "CREATE") && !saw_paren_ && is_keyword(word, "TRIGGER");
            return;
        }
        if (is_keyword(word, "BEGIN") || (depth_ > 0 && is_keyword(word, "CASE")))
            ++depth_;
        else if (depth_ > 0 && is_keyword(word, "END"))
            --depth_;
    }

    // A function's standard body runs from BEGIN ATOMIC to its END; CASE ... END may stand
    // inside. BEGIN and END alone are transaction statements.
    void postgres_word(QStringView word)
    {
        if (!is_keyword(first_word_, "CREATE"))
            return;
        if (is_keyword(word, "ATOMIC") && is_keyword(previous_word_, "BEGIN"))
            ++depth_;
        else if (depth_ > 0 && is_keyword(word, "CASE"))
            ++depth_;
        else if (depth_ > 0 && is_keyword(word, "END"))
            --depth_;
    }

    // Stored programs and triggers (CREATE ... PROCEDURE, FUNCTION, TRIGGER, EVENT, PACKAGE)
    // and MariaDB's compound statements (BEGIN NOT ATOMIC, IF, CASE, LOOP, REPEAT, WHILE, FOR,
    // a label) hold statements of their own: each BEGIN, and each IF, CASE, LOOP, REPEAT,
    // WHILE or FOR that begins a statement opens a block that an END closes. A CASE elsewhere
    // is an expression, which an END closes too; the THEN and ELSE in it, and anything in
    // parentheses, begin no statement, so IF there is the function.
    void mysql_word(QStringView word, bool first)
    {
        static constexpr std::array<const char *, 5> programs
            = {"PROCEDURE", "FUNCTION", "TRIGGER", "EVENT", "PACKAGE"};
        static constexpr std::array<const char *, 5> loops
            = {"IF", "LOOP", "REPEAT", "WHILE", "FOR"};
        static constexpr std::array<const char *, 7> body_starts
            = {"BEGIN", "THEN", "ELSE", "DO", "LOOP", "REPEAT", "ATOMIC"};
        const bool in_expression = !blocks_.empty() && blocks_.back() == Block::CaseExpression;
        const bool statement_start = open_parens_ == 0
            && (previous_ == Previous::Nothing || previous_ == Previous::Semicolon
                || previous_ == Previous::Colon
                || (previous_ == Previous::Word && !in_expression
                    && is_any_keyword(previous_word_, body_starts)));
        if (!program_) {
            if (words_ == 3 && is_keyword(word, "ATOMIC") && is_keyword(first_word_, "BEGIN")
                && is_keyword(previous_word_, "NOT")) {
                // BEGIN NOT ATOMIC; a BEGIN that begins a statement alone begins a transaction.
                program_ = true;
                current_.is_call = true;
                open_block(Block::Statements);
                return;
            }
            if (first && at(i_) == u':') {
                program_ = true; // a label
                current_.is_call = true;
                return;
            }
            if (!first || !(is_any_keyword(word, loops) || is_keyword(word, "CASE"))) {
                program_ = is_keyword(first_word_, "CREATE") && !saw_paren_
                    && is_any_keyword(word, programs);
                return;
            }
            program_ = true; // and the word opens its block below
            current_.is_call = true;
        }
        if (is_keyword(word, "BEGIN")) {
            open_block(Block::Statements);
        } else if (is_keyword(word, "CASE") && !after_end()) {
            open_block(statement_start ? Block::Statements : Block::CaseExpression);
        } else if (statement_start && is_any_keyword(word, loops)) {
            open_block(Block::Statements);
        } else if (depth_ > 0 && is_keyword(word, "END")) {
            --depth_;
            if (!blocks_.empty())
                blocks_.pop_back();
        }
    }

    enum class Block { Statements, CaseExpression };
    void open_block(Block block)
    {
        ++depth_;
        blocks_.push_back(block);
    }

    // The word is the second of END CASE, END IF, ...
    bool after_end() const
    {
        return previous_ == Previous::Word && is_keyword(previous_word_, "END");
    }

    void begin_statement(qsizetype start)
    {
        current_ = SqlStatement {};
        current_.start = start;
        current_.code_start = -1;
        current_.end = -1;
        depth_ = 0;
        parens_ = 0;
        open_parens_ = 0;
        blocks_.clear();
        words_ = 0;
        program_ = false;
        saw_paren_ = false;
        escape_string_next_ = false;
        first_word_ = {};
        previous_word_ = {};
        previous_ = Previous::Nothing;
    }

    void end_statement(qsizetype end)
    {
        const bool has_code = current_.code_start >= 0;
        const bool has_comment = !has_code && has_comment_in(current_.start, end);
        if (!has_code && !has_comment)
            return;
        current_.end = end;
        if (!has_code)
            current_.code_start = end;
        statements_.push_back(current_);
    }

    // Whether a stretch without code holds anything but white space.
    bool has_comment_in(qsizetype from, qsizetype to) const
    {
        for (qsizetype k = from; k < to; ++k) {
            if (!is_space(text_[k]))
                return true;
        }
        return false;
    }

    const DatabaseKind kind_;
    const QStringView text_;
    const bool backslash_escapes_;
    std::vector<qsizetype> *const lookalikes_;
    qsizetype i_ = 0;
    std::vector<SqlStatement> statements_;

    SqlStatement current_;
    int depth_ = 0; // open blocks of a program's body
    int parens_ = 0; // open parentheses (PostgreSQL only: a rule's actions stand in them)
    int open_parens_ = 0; // open parentheses of any kind, where no statement begins
    std::vector<Block> blocks_; // MySQL: the open blocks, innermost last
    bool in_executable_ = false; // MySQL: inside an executable comment
    int words_ = 0;
    bool program_ = false;
    bool saw_paren_ = false;
    bool escape_string_next_ = false;
    QStringView first_word_;
    QStringView previous_word_;
    Previous previous_ = Previous::Nothing;
};

} // namespace

bool is_keyword(QStringView word, const char *upper_keyword)
{
    if (word.size() != qsizetype(std::strlen(upper_keyword)))
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        char16_t c = word[i].unicode();
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
        if (c != char16_t(upper_keyword[i]))
            return false;
    }
    return true;
}

std::vector<SqlStatement> split_statements(DatabaseKind kind, QStringView text,
                                           std::optional<bool> backslash_escapes)
{
    return Splitter(kind, text, backslash_escapes).run();
}

std::vector<qsizetype> lookalike_spaces(DatabaseKind kind, QStringView text,
                                        std::optional<bool> backslash_escapes)
{
    std::vector<qsizetype> found;
    Splitter(kind, text, backslash_escapes, &found).run();
    return found;
}

bool is_lookalike_space(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x00A0 || (u >= 0x2000 && u <= 0x200B) || u == 0x202F || u == 0x3000 || u == 0xFEFF;
}

QStringView first_word(QStringView text, const SqlStatement &statement)
{
    qsizetype end = statement.code_start;
    while (end < statement.end && end < text.size() && is_word_char(text[end]))
        ++end;
    if (end == statement.code_start || !is_word_start(text[statement.code_start]))
        return {};
    return text.sliced(statement.code_start, end - statement.code_start);
}

namespace {

StatementPlace place_of(const std::vector<SqlStatement> &statements, std::size_t index)
{
    StatementPlace place;
    place.count = 0;
    for (std::size_t k = 0; k < statements.size(); ++k) {
        if (!statements[k].has_code())
            continue;
        ++place.count;
        if (k < index)
            ++place.number;
    }
    place.offset = statements[index].code_start;
    return place;
}

} // namespace

std::optional<StatementPlace> place_at_offset(const std::vector<SqlStatement> &statements,
                                              qsizetype offset)
{
    for (std::size_t k = 0; k < statements.size(); ++k) {
        if (statements[k].has_code() && statements[k].end >= offset)
            return place_of(statements, k);
    }
    return std::nullopt;
}

std::optional<StatementPlace> place_after(const std::vector<SqlStatement> &statements,
                                          qsizetype done)
{
    for (std::size_t k = 0; k < statements.size(); ++k) {
        if (!statements[k].has_code())
            continue;
        if (done-- == 0)
            return place_of(statements, k);
    }
    return std::nullopt;
}
