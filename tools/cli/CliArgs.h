// lumivo-cli's command line: the options and the words, as the user typed them.
#pragma once

#include "download/PanelFit.h"
#include "protocol/CommandFrame.h"

#include <optional>
#include <string>
#include <vector>

// One --port: the name (COM1 to COM256 or a device path) and, from a ":id=N"
// after it, the device id of the module there.
struct CliPort
{
    std::string strName;
    std::optional<BYTE> id;
};

struct CliRequest
{
    // The first port, and its device id (its own, else --id, else 1): the port
    // of every command but program.
    std::string strPort = "COM1";
    BYTE byDeviceID = 1;
    // The --id value (default 1): the device id of ports without their own.
    BYTE byIdOption = 1;
    // Every port given, in order (--port repeated or as a comma list); empty
    // when none was given.
    std::vector<CliPort> vecPorts;
    std::optional<DeviceType> panel;
    std::vector<std::string> vecWords; // the command, then its arguments
    // encode's options
    std::optional<std::string> strOutput;
    std::optional<BYTE> headerId;
    std::optional<std::string> strPreview;
    std::optional<int> previewScale; // --preview-scale: 1 to PREVIEW_SCALE_HIGHEST
    // download's folder options
    std::optional<std::string> strFolder;
    std::optional<std::string> strFirstSlot;
    bool bDryRun = false; // download and program
    bool bJson = false;   // slots: JSON lines for scripts
    // How pictures are laid on the panel (encode, download, program; a
    // manifest line may set its own); bPanelOptions: one of them was given.
    CPanelOptions panelOptions;
    bool bPanelOptions = false;
    // program's record of the stored slots
    std::optional<std::string> strRecord;
    // program's station mode: modules programmed as they are plugged, their
    // ports found in the --watch folder (else the system's device folders).
    bool bStation = false;
    std::optional<std::string> strWatch;
    // --help or --version: nothing after it is read. After a command, --help
    // asks for that command's help.
    bool bHelp = false;
    bool bVersion = false;
};

// The largest --preview-scale: a 128x128 panel as a 2048x2048 PNG.
inline constexpr int PREVIEW_SCALE_HIGHEST = 16;

// Reads the command line (without the program name). False with the reason in
// strWhy for a mistake in it: an unknown option, an option without its value,
// no command, an unknown command, an option that belongs to another command.
bool ParseCliArgs(const std::vector<std::string>& args, CliRequest& request, std::string& strWhy);

// "unknown command downlaod; did you mean download?": the nearest command
// only when one is near. The name as printable text.
std::string UnknownCommandText(const std::string& strName);

// The device id of a port: its own, else the --id one.
BYTE PortDeviceID(const CliRequest& request, const CliPort& port);

// True for a non-empty text of the digits 0 to 9 only.
bool IsDigits(const std::string& str);

// A number as the number edits hold it: digits only, leading zeros dropped
// ("0" stays). Nothing when the text is not digits.
std::optional<std::string> NumberDigits(const std::string& str);
