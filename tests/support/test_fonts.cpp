/*
 * Splits one environment variable into pairs and registers the well-formed ones as font
 * substitutions.
 */
#include "support/test_fonts.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>
#include <QtGui/QFont>

void apply_test_font_substitutes()
{
    const QString pairs = qEnvironmentVariable("QUARNVEIL_TEST_FONT_SUBSTITUTES");
    for (const QString &pair : pairs.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(u'=');
        // "Courier=Mono" has its sign at 7 and splits into Courier and Mono; an entry with no sign
        // (-1) or no family before it (0) is passed over.
        if (equals > 0)
            QFont::insertSubstitution(pair.left(equals), pair.mid(equals + 1));
    }
}
