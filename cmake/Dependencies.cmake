# Third-party libraries, all from the distribution's packages (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation Util Net NetSSL Crypto)
find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets UiTools LinguistTools Test)
find_package(GTest REQUIRED)
# libcups: a test-only oracle and the benchmarks' yardstick, never linked into a deliverable.
find_package(Cups REQUIRED)
# DNS-SD through Avahi's dns_sd compatibility library.
pkg_check_modules(DNSSD REQUIRED IMPORTED_TARGET avahi-compat-libdns_sd)
