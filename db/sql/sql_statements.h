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
    bool is_call = false; // its first word is CALL
    bool has_code() const { return code_start < end; }
};

// Whether the word is the keyword, given in upper case. Letter case is folded for ASCII only:
// no dialect's keywords know any other.
bool is_keyword(QStringView word, const char *upper_keyword);

// Every statement of the text that holds code or a comment, in order; stretches of white
// space alone between semicolons are left out. For MySQL, backslash_escapes says whether a
// backslash escapes the next character in quoted texts (the session's NO_BACKSLASH_ESCAPES
// mode turns that off); the other kinds ignore it.
std::vector<SqlStatement> split_statements(DatabaseKind kind, QStringView text,
                                           bool backslash_escapes = true);

// The failing statement's place among the statements with code: the one that holds the
// offset, or the first one after it when the offset falls between statements. Nothing when
// there is no such statement.
std::optional<StatementPlace> place_at_offset(const std::vector<SqlStatement> &statements,
                                              qsizetype offset);

// The place of the statement with code that comes after `done` statements with code ran.
std::optional<StatementPlace> place_after(const std::vector<SqlStatement> &statements,
                                          qsizetype done);
