#pragma once

#include <QtCore/QtGlobal>

// Where a failing statement stands in a text of several statements.
struct StatementPlace
{
    qsizetype number = 1; // the failing statement, counted from 1 among those with code
    qsizetype count = 1; // the statements with code in the text
    qsizetype offset = 0; // the failing statement's first character of code in the text
};
