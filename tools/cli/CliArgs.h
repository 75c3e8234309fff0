// lumivo-cli's command line: the options and the words, as the user typed them.
#pragma once

#include "protocol/CommandFrame.h"

#include <optional>
#include <string>
#include <vector>

struct CliRequest
{
    std::string strPort = "COM1";
    BYTE byDeviceID = 1;
    std::optional<DeviceType> panel;
    std::vector<std::string> vecWords; // the command, then its arguments
    // encode's options
    std::optional<std::string> strOutput;
    std::optional<BYTE> headerId;
    std::optional<std::string> strPreview;
    // download's folder options
    std::optional<std::string> strFolder;
    std::optional<std::string> strFirstSlot;
    bool bDryRun = false;
    // --help came first: nothing after it is read.
    bool bHelp = false;
};

// Reads the command line (without the program name). False with the reason in
// strWhy for a mistake in it: an unknown option, an option without its value,
// no command, an option that belongs to another command.
bool ParseCliArgs(const std::vector<std::string>& args, CliRequest& request, std::string& strWhy);

// True for a non-empty text of the digits 0 to 9 only.
bool IsDigits(const std::string& str);

// A number as the number edits hold it: digits only, leading zeros dropped
// ("0" stays). Nothing when the text is not digits.
std::optional<std::string> NumberDigits(const std::string& str);
