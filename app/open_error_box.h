#pragma once

class OpenError;
class QWidget;

// How a slot that opens a connection tells why it could not: a kind whose support the build
// lacks under "Error", as a critical box or a warning as the caller says; every other failure
// critical under "Connection Error", "Failed to connect:" and the failure's text.
enum class MissingSupportBox { Critical, Warning };
void show_open_error(QWidget *parent, const OpenError &error, MissingSupportBox missing_support);
