// The devmode fuzzer's fixtures: the test PPD and the plug-in's extension text module that lies
// beside a PPD under its base name.
#pragma once

const char* DevmodeFuzzPpd();
const char* DevmodeFuzzExtensions();
