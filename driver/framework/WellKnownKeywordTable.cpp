/*
 * Maps a fixed run of numeric ids to pairs of texts, a keyword and the property name that goes
 * with it. The pairs are constant data without ids; on first use they are copied once into an
 * array of rows in which each row also gets its id, computed from its position. Find looks a row
 * up by id and Row by position, both by direct indexing into that one shared array, so neither
 * searches. Both answer null outside their range, and otherwise a pointer into the array, which
 * callers must not free.
 */
#include "driver/framework/WellKnownKeywordTable.h"

#include <array>
#include <utility>

namespace {

// One source row, without its id: the position in kKeywords decides that. Inserting, removing or
// moving a row therefore renumbers the rows after it, and code that holds ids as numbers would
// then get other keywords.
struct KeywordText {
    // The spelling matters to the letter. "Yes" and "YES" are separate rows with different
    // properties, as are "No" and "NO", and "LDAP_server" and "*LDAP_server", so folding case or
    // dropping the "*" would make rows ambiguous.
    const WCHAR* keyword;
    // Cannot be derived from the keyword: "*NXUserName", for example, goes with
    // "NX_PROP_NXCOPIERAUTHNAME", and the prefixes vary between rows.
    const WCHAR* property;
};

// In id order from 5000. Rows whose keyword has no "*" are option or value words.
constexpr KeywordText kKeywords[] = {
    {u"*NX_TRUE_TYPE_SETTING", u"NX_PROP_TRUE_TYPE_SETTING"},
    {u"*NX_TRUE_TYPE_DOWNLOAD", u"NX_PROP_TRUE_TYPE_DOWNLOAD"},
    {u"*NXBookMargin", u"NX_PROP_BOOKLET_MARGIN"},
    {u"*NXBookMarginFloatPoints", u"NX_PROP_BOOKLET_MARGIN_FLOAT"},
    {u"*NXScale", u"NX_LOCAL_PROP_SCALE"},
    {u"*NXSpineUnit", u"NX_LOCAL_PROP_SPINE_UNIT"},
    {u"*NXBookSpine", u"NX_LOCAL_PROP_SPINE"},
    {u"*NX_WATERMARK", u"NX_PROP_WATERMARK"},
    {u"*NX_WatermarkStr", u"NX_PROP_WATERMARKSTR"},
    {u"*NXMixedMedia", u"NX_PROP_NXMIXEDMEDIA"},
    {u"*%OutputFormat", u"NX_PROP_PSOUTPUTFORMAT"},
    {u"*NOXSpecialOption", u"NX_PROP_SPECIALOPTION"},
    {u"*%PSErrorHandler", u"NX_PROP_PSERRORHANDLER"},
    {u"*%OutputPSLevel", u"NX_PROP_PSLANGLEVEL"},
    {u"*%TTDownloadFormat", u"NX_PROP_PSSENDTTAS"},
    {u"*!dmTTOption", u"NX_PROP_PSTTFONTSETTING"},
    {u"*TwoWayComm", u"NX_PROP_TWOWAYCOMM"},
    {u"*UpdateHalvo", u"NX_PROP_UPDATEHALVO"},
    {u"*EnableEmail", u"NX_PROP_ENABLEEMAIL"},
    {u"*NOXEmailAddress", u"NX_PROP_EMAILADDR"},
    {u"*NOXIPAddress", u"NX_PROP_IDADDR"},
    {u"*CustomPrintSize", u"NX_PROP_UICUSTOMPRINTSIZE"},
    {u"*~NXSimulation", u"NX_PROP_BIDI_NXSimulation"},
    {u"*~NXRGBOverride", u"NX_PROP_BIDI_NXRGBOverride"},
    {u"*~NXColorRendDict", u"NX_PROP_BIDI_NXColorRendDict"},
    {u"*~NXOutProfile", u"NX_PROP_BIDI_NXOutProfile"},
    {u"Yes", u"NX_PROP_YES"},
    {u"*BIDI_EmailReady", u"NX_PROP_BIDI_EMAILREADY"},
    {u"LDAP_server", u"NX_PROP_LDAP_SERVER"},
    {u"LDAP_port", u"NX_PROP_LDAP_PORT"},
    {u"LDAP_enable", u"NX_PROP_LDAP_ENABLE"},
    {u"EPS", u"NX_PROP_EPS"},
    {u"DMTT_BITMAP", u"NX_PROP_DMTT_BITMAP"},
    {u"DMTT_DOWNLOAD", u"NX_PROP_DMTT_DOWNLOAD"},
    {u"DMTT_DOWNLOAD_OUTLINE", u"NX_PROP_DMTT_DOWNLOAD_OUTLINE"},
    {u"DMTT_SUBDEV", u"NX_PROP_DMTT_SUBDEV"},
    {u"None", u"NX_PROP_NONE"},
    {u"Member", u"NX_PROP_MEMBERFLAG"},
    {u"Resume", u"NX_PROP_RESUMEFLAG"},
    {u"TimeToPrint", u"NX_PROP_TIMETOPRINT"},
    {u"Encrypt", u"NX_PROP_ENCRYPTFLAG"},
    {u"Off", u"NX_PROP_OFF"},
    {u"TwoUp", u"NX_RIP_SADDLELEFT"},
    {u"TwoUpRight", u"NX_RIP_SADDLERIGHT"},
    {u"TwoUpTop", u"NX_RIP_SADDLETOP"},
    {u"NestSaddleL", u"NX_RIP_NESTEDLEFT"},
    {u"NestSaddleT", u"NX_RIP_NESTEDTOP"},
    {u"NestSaddleR", u"NX_RIP_NESTEDRIGHT"},
    {u"Perfect", u"NX_RIP_PERFECTLEFT"},
    {u"PerfectRight", u"NX_RIP_PERFECTRIGHT"},
    {u"PerfectTop", u"NX_RIP_PERFECTTOP"},
    {u"WrapCoverBookL", u"NX_RIP_WRAPCOVERLEFT"},
    {u"WrapCoverBookR", u"NX_RIP_WRAPCOVERRIGHT"},
    {u"WrapCoverBookT", u"NX_RIP_WRAPCOVERTOP"},
    {u"Speed", u"NX_RIP_SPEED"},
    {u"Double", u"NX_RIP_DOUBLE"},
    {u"True", u"NX_PROP_TRUE"},
    {u"False", u"NX_PROP_FALSE"},
    {u"No Units", u"NX_PROP_NOUNITS"},
    {u"MM", u"NX_PROP_MMS"},
    {u"Inches", u"NX_PROP_INCHES"},
    {u"Points", u"NX_PROP_POINTS"},
    {u"DeciPoints", u"NX_PROP_DECIPOINTS"},
    {u"CentiPoints", u"NX_PROP_CENTIPOINTS"},
    {u"No", u"NX_PROP_NO"},
    {u"SecPrint", u"NX_PROP_SECPRINTFLAG"},
    {u"*NX_NUMCOPIES", u"NX_NUMCOPIES"},
    {u"*!dmOrientation", u"NX_PROP_DMORIENTATION"},
    {u"Portrait", u"NX_PROP_PORT"},
    {u"Landscape", u"NX_PROP_LAND"},
    {u"*LandscapeOrientation", u"NX_PROP_LANDSCAPEORIENTATION"},
    {u"Plus90", u"NX_PROP_PLUS90"},
    {u"Minus90", u"NX_PROP_MINUS90"},
    {u"*NOXPropPage", u"NX_PROP_NOXPROPPAGE"},
    {u"NXPPPostscript", u"NX_PROP_NXPPPOSTSCRIPT"},
    {u"NXPPInstallableOptions", u"NX_PROP_NXPPINSTALLABLEOPTIONS"},
    {u"NXPPHalvoPrint", u"NX_PROP_NXPPHALVOPRINT"},
    {u"NoMin", u"NX_PROP_NOMIN"},
    {u"*NOXFlags", u"NX_PROP_NOXFLAGS"},
    {u"*PPXFlags", u"NX_PROP_PPXFLAGS"},
    {u"NoSetupTxt", u"NX_PROP_NOSETUPTXT"},
    {u"*LDAP_server", u"NX_PROP_LDAPSERVER"},
    {u"*LDAP_port", u"NX_PROP_LDAPPORT"},
    {u"*LDAP_enable", u"NX_PROP_LDAPENABLE"},
    {u"*NXUserAuthPwd", u"NX_PROP_NXUSERAUTHPWD"},
    {u"*NXUserAuthName", u"NX_PROP_NXUSERAUTHNAME"},
    {u"*JPUserAuthWindows", u"NX_PROP_JPUSERAUTHWINDOWS"},
    {u"*JPUserAuthGuest", u"NX_PROP_JPUSERAUTHGUEST"},
    {u"*NOXAuthenticateWithLDAP", u"NX_PROP_SPECIAL_OPN_LDAP"},
    {u"*NXUserAuthTag", u"NX_PROP_NXUserAuthTag"},
    {u"*NXFor", u"NX_PROP_LDAPNAME"},
    {u"*JPUserAuthSave", u"NX_PROP_JPUSERAUTHSAVE"},
    {u"*LDAPSaveUName", u"NX_PROP_LDAPSAVEUNAME"},
    {u"*NXOrientation", u"NX_PROP_NXORIENTATION"},
    {u"NXPPDocSettings", u"NX_PROP_NXPPDOCSETTINGS"},
    {u"*PageSize", u"NX_PROP_PAGESIZE"},
    {u"*NXPrintSize", u"NX_PROP_NXPRINTSIZE"},
    {u"SameAsPageSize", u"NX_PROP_SAMEASPAGESIZE"},
    {u"YES", u"NX_PROP_LDAPYES"},
    {u"NO", u"NX_PROP_LDAPNO"},
    {u"*UseSpecialAlgorithm", u"NX_PROP_USESPECIALALGORITHM"},
    {u"2", u"NX_PROP_TWO"},
    {u"*NXUserName", u"NX_PROP_NXCOPIERAUTHNAME"},
    {u"*NXUserAccessCode", u"NX_PROP_NXCOPIERAUTHPASSWD"},
    {u"*CopierUserAuth", u"NX_PROP_COPIERUSERAUTH"},
    {u"*NOXDomainTag", u"NX_PROP_NOXDOMAINTAG"},
    {u"*NXJobMonitor", u"NX_PROP_NXJOBMONITOR"},
    {u"*UpdatedProps", u"NX_PROP_UPDATEDPROPS"},
    {u"*email", u"NX_PROP_NXPSREMAILADDR"},
    {u"*NXUseDefaultSettings", u"NX_PROP_NXUSEDEFAULTSETTINGS"},
    {u"*NXMMInUse", u"NX_PROP_NXMMINUSE"},
    {u"NXPPAbout", u"NX_PROP_NXPPABOUT"},
    {u"*NXVersion", u"NX_PROP_VERSION"},
    {u"*NXDRVServerName", u"NX_PROP_NXDRVSERVERNAME"},
    {u"*NXDRVServerVersion", u"NX_PROP_NXDRVSERVERVERSION"},
    {u"*productfamily", u"NX_PROP_PRODUCTFAMILY"},
    {u"*operatingsystem", u"NX_PROP_OPERATINGSYSTEM"},
    {u"*pclsupport", u"NX_PROP_PCLSUPPORT"},
    {u"*postscriptsupport", u"NX_PROP_POSTSCRIPTSUPPORT"},
    {u"*HueLine", u"NX_PROP_HUELINE"},
    {u"*NXDRVDiskSpace", u"NX_PROP_NXDRVDISKSPACE"},
    {u"*NXDRVMemory", u"NX_PROP_NXDRVMEMORY"},
    {u"*NXServerInfo", u"NX_PROP_NXSERVERINFO"},
    {u"*NXAboutURL", u"NX_PROP_NXABOUTURL"},
    {u"*%Mirroring", u"NX_PROP_MIRRORING"},
    {u"*%Negative", u"NX_PROP_NEGATIVE"},
    {u"NotAvailable", u"NX_PROP_NOTAVAILABLE"},
    {u"*NX_WATERMARK_FIRSTPAGEONLY", u"NX_PROP_WATERMARK_FIRSTPAGEONLY"},
    {u"Dynamic", u"NX_PROP_DYNAMICFLAG"},
    {u"*%CustomPageSize", u"NX_PROP_PSCUSTOMPAGESIZE"},
    {u"**CustomPageSize", u"NX_PROP_NOXCUSTOMPAGESIZE"},
    {u"CustomPageSize", u"NX_PROP_CUSTOMPAGESIZE"},
    {u"*num copies", u"NX_PROP_JPNUMCOPIES"},
    {u"*NXUserRotate180", u"NX_PROP_NXUSERROTATE180"},
    {u"UTF8", u"NX_PROP_UTF8"},
};

// Stops the build when a row is added or removed without changing kCount, which sizes the array
// and bounds the loop in MakeRows. It compares counts alone, so two swapped rows pass it and
// silently exchange their ids.
static_assert(std::size(kKeywords) == WellKnownKeywordTable::kCount);

using Rows = std::array<WellKnownKeyword, WellKnownKeywordTable::kCount>;

// Joins each pair with its id by position: index 4 becomes id 5004 with "*NXScale" and
// "NX_LOCAL_PROP_SCALE".
Rows MakeRows() {
    // Needs no initial values, since the loop below assigns every element before the array is
    // returned.
    Rows rows;
    for (int i = 0; i < WellKnownKeywordTable::kCount; ++i)
        rows[i] = WellKnownKeyword{WellKnownKeywordTable::kFirstId + i, kKeywords[i].keyword, kKeywords[i].property};
    return rows;
}

// The function-local static is built on the first call, and C++ makes that initialisation happen
// once even when several threads arrive together. It also lets other static initialisers call in
// here without depending on the order in which source files are initialised.
const Rows& AllRows() {
    static const Rows rows = MakeRows();
    // Returned by reference because Find and Row hand out addresses of its elements; a copy would
    // leave those pointers dangling.
    return rows;
}

}  // namespace

// Takes an id, not a position: Find(5004) and Row(4) answer the same address.
const WellKnownKeyword* WellKnownKeywordTable::Find(int32_t id) {
    // Must come before the subtraction: id 4999 would give -1, which the cast to size_t turns into
    // a huge index. The upper test protects the array only as long as kLastId is the id of the
    // last row.
    if (id < kFirstId || id > kLastId)
        return nullptr;
    const WellKnownKeyword& row = AllRows()[static_cast<size_t>(id - kFirstId)];
    // MakeRows numbers rows by position, so the ids agree here; the comparison ties the answer to
    // the stored id should that numbering ever change.
    return row.id == id ? &row : nullptr;
}

// Lets a caller walk the whole table by counting up from 0 until the answer is null.
const WellKnownKeyword* WellKnownKeywordTable::Row(int index) {
    // Tested while index is still signed, so that a negative value is refused before the cast;
    // kCount itself is already one past the last row.
    if (index < 0 || index >= kCount)
        return nullptr;
    return &AllRows()[static_cast<size_t>(index)];
}
