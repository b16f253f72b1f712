#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <optional>

// CSV records as the export writes them, in UTF-8 without a byte-order mark: fields separated
// by commas, each record ended by CR LF, a field in double quotes exactly when it holds a
// comma, a double quote, CR or LF (quotes inside doubled), everything else bare and unchanged.
// A record of one empty field is written as "" so that it is not an empty line.

// Appends records to a byte array, field by field.
class CsvRecordWriter
{
public:
    explicit CsvRecordWriter(QByteArray &out) : out_(out) { }

    // Appends one field of the current record. Gives false, appending nothing, when the text
    // holds a character that UTF-8 cannot encode (an unpaired surrogate).
    bool field(QStringView text);
    // The same for a field given as Latin-1 bytes; always succeeds.
    void field_latin1(const char *data, qsizetype length);
    // Ends the current record; the next field starts a new one.
    void end_record();

private:
    char *begin_field(qsizetype max_bytes);
    void end_field(char *end, bool empty);

    QByteArray &out_;
    int fields_ = 0;
    bool only_field_empty_ = false;
};

// One whole record; nothing when a field holds a character that UTF-8 cannot encode.
std::optional<QByteArray> csv_record(const QStringList &fields);
