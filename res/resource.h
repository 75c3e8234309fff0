// Resource ids: dialog templates, strings, icon, menu and bitmap. Each
// dialog's own control ids live with the dialog.
#pragma once

// Dialog templates.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_LUMIVO_DIALOG = 102;
inline constexpr int IDD_THUMBNAIL = 135;
inline constexpr int IDD_SETUP_COM = 133;

// Menu, icon and bitmap.
inline constexpr int IDR_MENU = 129;
inline constexpr int IDR_MAINFRAME = 128; // the application icon
inline constexpr int IDB_PLACEHOLDER = 132;

// The string table (StringTable.h).
inline constexpr unsigned IDS_ABOUTBOX = 101; // the system-menu item
inline constexpr unsigned IDS_COM1 = 102;     // "COM1" .. "COM10" are 102 .. 111
inline constexpr unsigned IDS_COM10 = 111;
inline constexpr unsigned IDS_DEVICE_96X64 = 112; // panel types 112 .. 115
inline constexpr unsigned IDS_DEVICE_96X96 = 113;
inline constexpr unsigned IDS_DEVICE_128X128 = 114;
inline constexpr unsigned IDS_DEVICE_UNKNOWN = 115;

// The system-menu command of the About box.
inline constexpr unsigned ID_SYSMENU_ABOUT = 0x0010;
