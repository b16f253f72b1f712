#pragma once

#include "common/database_kind.h"
#include "db/sql/statement_place.h"

#include <QtCore/QStringView>

#include <optional>
#include <vector>

// Where the statements of a text begin and end, as the kind's library or server splits the
// text at its semicolons: quoted texts and names, comments, PostgreSQL's dollar quotes and
// parentheses, and the bodies of triggers and stored programs (whose semicolons end no
// statement) are read as the dialect reads them. The scan only ever decides how a failure is
// worded and which of a text's results a cursor shows; what runs is always the text as it
// stands, so a scan that misreads an unusual text costs a word, never a statement.

struct SqlStatement
{
    qsizetype start = 0; // just after the semicolon before it, or 0
    // Its first character that is neither white space nor part of a comment; end when it has
    // none (a statement of comments alone).
    qsizetype code_start = 0;
    qsizetype end = 0; // its closing semicolon, or the end of the text
    // Its results come as a MySQL CALL's do, the result sets of the statements it runs and
    // then one without columns: a CALL, or a MariaDB compound statement (IF, CASE, a loop,
    // BEGIN NOT ATOMIC) outside a program.
    bool is_call = false;
    bool has_code() const { return code_start < end; }
};

// Whether the word is the keyword, given in upper case. Letter case is folded for ASCII only:
// no dialect's keywords know any other.
bool is_keyword(QStringView word, const char *upper_keyword);

// Every statement of the text that holds code or a comment, in order; stretches of white
// space alone between semicolons are left out. backslash_escapes says whether a backslash
// escapes the next character in plain quoted texts: MySQL's session mode (NO_BACKSLASH_ESCAPES
// turns it off; on by default), PostgreSQL's standard_conforming_strings (off turns it on; off
// by default, and E'...' always takes them); SQLite ignores it.
std::vector<SqlStatement> split_statements(DatabaseKind kind, QStringView text,
                                           std::optional<bool> backslash_escapes = std::nullopt);

// The statement's first word of code (a keyword, a name), empty when it begins otherwise.
QStringView first_word(QStringView text, const SqlStatement &statement);

// The characters of the text that look like a space but are none to any of the dialects
// (U+00A0, U+2000 to U+200B, U+202F, U+3000, U+FEFF), outside quoted texts, names and
// comments: their indexes in the text, in order.
std::vector<qsizetype> lookalike_spaces(DatabaseKind kind, QStringView text,
                                        std::optional<bool> backslash_escapes = std::nullopt);

// Whether the character looks like a space but is none to the databases.
bool is_lookalike_space(QChar c);

// The failing statement's place among the statements with code: the one that holds the
// offset, or the first one after it when the offset falls between statements. Nothing when
// there is no such statement.
std::optional<StatementPlace> place_at_offset(const std::vector<SqlStatement> &statements,
                                              qsizetype offset);

// The place of the statement with code that comes after `done` statements with code ran.
std::optional<StatementPlace> place_after(const std::vector<SqlStatement> &statements,
                                          qsizetype done);
