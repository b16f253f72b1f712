#pragma once

class QTextEdit;

// Makes Shift+Return (and Shift+Enter) in the editor break the paragraph, as Return does.
// QTextEdit would insert a line separator (U+2028) instead: it looks like a line break, but
// the editor's text goes to the database as it stands, and no database reads U+2028 between
// two words as white space. A line separator pasted into the editor stays what it is.
void break_paragraphs_on_shift_return(QTextEdit *editor);
