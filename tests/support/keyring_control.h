#pragma once

#include <QtCore/QString>

// Locks and unlocks the login keyring of the throwaway Secret Service (scripts/services/
// keyring.sh), as a user does in a keyring manager, over the test process's session bus.
// Each gives false, with the service's reason, when it did not work (always where there is no
// Secret Service).
bool lock_test_keyring(QString *error);
bool unlock_test_keyring(QString *error);
