// The program's string table, shared by every dialog.
#pragma once

#include <QString>

// The string with this id; empty when the table has none.
QString LoadString(unsigned nID);
