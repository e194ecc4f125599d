// The printer choice through an RPC client library ("/ui" with "/rpc="): the library, loaded by
// its file name, shows QMXPrint's printer dialog through a QMXPrint started as its RPC server and
// hands back the chosen settings.
#pragma once

#include <string>

struct PrintSettings;

// The library "/rpc=" names when it is empty: it lies beside the program.
inline constexpr char kDefaultRPCClientLibrary[] = "libCorvaniMobileUIX.so";

// Runs the choice with the record's JSON text and the request text (the job name) through the
// library's export "Create_IRPCClient"; an empty path takes kDefaultRPCClientLibrary in the folder
// of the configuration value "application.path". True when the user confirmed a printer; the
// record then holds the library's settings text read with PrintSettings::FromJSON. A library that
// does not load or lacks the export is logged (information) and gives false.
bool SelectThroughRPCClient(const std::string& requestText, const std::string& libraryPath, PrintSettings& settings);
