/*
 * Builds a Windows-style time zone description from the C library's local time conversions and a
 * fixed table of zone names. GetTimezone drives the work: getTimeBoundary gives the current year
 * as a range of seconds, a daily scan with bisection finds where daylight saving switches, and
 * setRdpTimezone records each switch as month, weekday and week. During the scan the result's two
 * bias fields hold plain offsets from UTC, and they become Windows biases only afterwards.
 * readTimezoneName adds the names. The year range depends on limits that the constructor sets.
 */
#include "Session/Settings/CZoneinfo.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "PAL/RdpTrace.h"
#include "PAL/RdpPlatformHelpers.h"
#include "Utils/RdpString.h"

namespace RDP {

namespace {

// Seconds in a day, used both to measure years and as the step of the scan in GetTimezone. The
// type is long long so that products such as 366 * kDay and sums over many years are worked out in
// 64 bits, even where long has 32.
const long long kDay = 86400;

// IANA identifier -> Windows standard and daylight names. Every name fits 31 characters.
const CZoneinfo::Names kNames[] = {
    {"Africa/Abidjan", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/Accra", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/Bamako", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/Banjul", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/Bissau", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/Casablanca", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/Conakry", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/Dakar", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/El_Aaiun", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/Freetown", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/Lome", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/Monrovia", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/Nouakchott", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/Ouagadougou", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/Sao_Tome", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"America/Danmarkshavn", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Atlantic/Reykjavik", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Atlantic/St_Helena", "Greenwich Standard Time", "Greenwich Daylight Time"},
    {"Africa/Addis_Ababa", "E. Africa Standard Time", "E. Africa Daylight Time"},
    {"Africa/Asmara", "E. Africa Standard Time", "E. Africa Daylight Time"},
    {"Africa/Dar_es_Salaam", "E. Africa Standard Time", "E. Africa Daylight Time"},
    {"Africa/Djibouti", "E. Africa Standard Time", "E. Africa Daylight Time"},
    {"Africa/Juba", "E. Africa Standard Time", "E. Africa Daylight Time"},
    {"Africa/Kampala", "E. Africa Standard Time", "E. Africa Daylight Time"},
    {"Africa/Khartoum", "E. Africa Standard Time", "E. Africa Daylight Time"},
    {"Africa/Mogadishu", "E. Africa Standard Time", "E. Africa Daylight Time"},
    {"Africa/Nairobi", "E. Africa Standard Time", "E. Africa Daylight Time"},
    {"Antarctica/Syowa", "E. Africa Standard Time", "E. Africa Daylight Time"},
    {"Indian/Antananarivo", "E. Africa Standard Time", "E. Africa Daylight Time"},
    {"Indian/Comoro", "E. Africa Standard Time", "E. Africa Daylight Time"},
    {"Indian/Mayotte", "E. Africa Standard Time", "E. Africa Daylight Time"},
    {"Africa/Algiers", "Central Europe Standard Time", "Central Europe Daylight Time"},
    {"Africa/Ceuta", "Central Europe Standard Time", "Central Europe Daylight Time"},
    {"Africa/Tunis", "Central Europe Standard Time", "Central Europe Daylight Time"},
    {"CET", "Central Europe Standard Time", "Central Europe Daylight Time"},
    {"Europe/Andorra", "Central Europe Standard Time", "Central Europe Daylight Time"},
    {"Europe/Belgrade", "Central Europe Standard Time", "Central Europe Daylight Time"},
    {"Europe/Bratislava", "Central Europe Standard Time", "Central Europe Daylight Time"},
    {"Etc/GMT-1", "Central Europe Standard Time", "Central Europe Daylight Time"},
    {"Africa/Bangui", "W. Central Africa Standard Time", "W. Central Africa Daylight Time"},
    {"Africa/Brazzaville", "W. Central Africa Standard Time", "W. Central Africa Daylight Time"},
    {"Africa/Douala", "W. Central Africa Standard Time", "W. Central Africa Daylight Time"},
    {"Africa/Kinshasa", "W. Central Africa Standard Time", "W. Central Africa Daylight Time"},
    {"Africa/Lagos", "W. Central Africa Standard Time", "W. Central Africa Daylight Time"},
    {"Africa/Libreville", "W. Central Africa Standard Time", "W. Central Africa Daylight Time"},
    {"Africa/Luanda", "W. Central Africa Standard Time", "W. Central Africa Daylight Time"},
    {"Africa/Malabo", "W. Central Africa Standard Time", "W. Central Africa Daylight Time"},
    {"Africa/Ndjamena", "W. Central Africa Standard Time", "W. Central Africa Daylight Time"},
    {"Africa/Niamey", "W. Central Africa Standard Time", "W. Central Africa Daylight Time"},
    {"Africa/Porto-Novo", "W. Central Africa Standard Time", "W. Central Africa Daylight Time"},
    {"Africa/Windhoek", "W. Central Africa Standard Time", "W. Central Africa Daylight Time"},
    {"Africa/Blantyre", "South Africa Standard Time", "South Africa Daylight Time"},
    {"Africa/Bujumbura", "South Africa Standard Time", "South Africa Daylight Time"},
    {"Africa/Gaborone", "South Africa Standard Time", "South Africa Daylight Time"},
    {"Africa/Harare", "South Africa Standard Time", "South Africa Daylight Time"},
    {"Africa/Johannesburg", "South Africa Standard Time", "South Africa Daylight Time"},
    {"Africa/Kigali", "South Africa Standard Time", "South Africa Daylight Time"},
    {"Africa/Lubumbashi", "South Africa Standard Time", "South Africa Daylight Time"},
    {"Africa/Lusaka", "South Africa Standard Time", "South Africa Daylight Time"},
    {"Africa/Maputo", "South Africa Standard Time", "South Africa Daylight Time"},
    {"Africa/Maseru", "South Africa Standard Time", "South Africa Daylight Time"},
    {"Africa/Mbabane", "South Africa Standard Time", "South Africa Daylight Time"},
    {"Africa/Tripoli", "South Africa Standard Time", "South Africa Daylight Time"},
    {"Africa/Cairo", "Egypt Standard Time", "Egypt Daylight Time"},
    {"America/Adak", "Hawaiian Standard Time", "Hawaiian Daylight Time"},
    {"HST", "Hawaiian Standard Time", "Hawaiian Daylight Time"},
    {"Pacific/Fakaofo", "Hawaiian Standard Time", "Hawaiian Daylight Time"},
    {"Pacific/Honolulu", "Hawaiian Standard Time", "Hawaiian Daylight Time"},
    {"Pacific/Johnston", "Hawaiian Standard Time", "Hawaiian Daylight Time"},
    {"Pacific/Rarotonga", "Hawaiian Standard Time", "Hawaiian Daylight Time"},
    {"Pacific/Tahiti", "Hawaiian Standard Time", "Hawaiian Daylight Time"},
    {"Etc/GMT+10", "Hawaiian Standard Time", "Hawaiian Daylight Time"},
    {"America/Anchorage", "Alaskan Standard Time", "Alaskan Daylight Time"},
    {"America/Juneau", "Alaskan Standard Time", "Alaskan Daylight Time"},
    {"America/Metlakatla", "Alaskan Standard Time", "Alaskan Daylight Time"},
    {"America/Nome", "Alaskan Standard Time", "Alaskan Daylight Time"},
    {"America/Sitka", "Alaskan Standard Time", "Alaskan Daylight Time"},
    {"America/Yakutat", "Alaskan Standard Time", "Alaskan Daylight Time"},
    {"Pacific/Gambier", "Alaskan Standard Time", "Alaskan Daylight Time"},
    {"Etc/GMT+9", "Alaskan Standard Time", "Alaskan Daylight Time"},
    {"America/Anguilla", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Antigua", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Aruba", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Barbados", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Blanc-Sablon", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Curacao", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Dominica", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Glace_Bay", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Goose_Bay", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Grenada", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Guadeloupe", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Halifax", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Kralendijk", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Lower_Princes", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Marigot", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Martinique", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Moncton", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Montserrat", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Port_of_Spain", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Puerto_Rico", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Santo_Domingo", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/St_Barthelemy", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/St_Kitts", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/St_Lucia", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/St_Thomas", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/St_Vincent", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Thule", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Tortola", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"Atlantic/Bermuda", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"Etc/GMT+4", "Atlantic Standard Time", "Atlantic Daylight Time"},
    {"America/Araguaina", "E. South America Standard Time", "E. South America Daylight Time"},
    {"America/Bahia", "E. South America Standard Time", "E. South America Daylight Time"},
    {"America/Belem", "E. South America Standard Time", "E. South America Daylight Time"},
    {"America/Fortaleza", "E. South America Standard Time", "E. South America Daylight Time"},
    {"America/Maceio", "E. South America Standard Time", "E. South America Daylight Time"},
    {"America/Recife", "E. South America Standard Time", "E. South America Daylight Time"},
    {"America/Santarem", "E. South America Standard Time", "E. South America Daylight Time"},
    {"America/Sao_Paulo", "E. South America Standard Time", "E. South America Daylight Time"},
    {"Etc/GMT+3", "E. South America Standard Time", "E. South America Daylight Time"},
    {"America/Argentina/Buenos_Aires", "Argentina Standard Time", "Argentina Daylight Time"},
    {"America/Argentina/Catamarca", "Argentina Standard Time", "Argentina Daylight Time"},
    {"America/Argentina/Cordoba", "Argentina Standard Time", "Argentina Daylight Time"},
    {"America/Argentina/Jujuy", "Argentina Standard Time", "Argentina Daylight Time"},
    {"America/Argentina/La_Rioja", "Argentina Standard Time", "Argentina Daylight Time"},
    {"America/Argentina/Mendoza", "Argentina Standard Time", "Argentina Daylight Time"},
    {"America/Argentina/Rio_Gallegos", "Argentina Standard Time", "Argentina Daylight Time"},
    {"America/Argentina/Salta", "Argentina Standard Time", "Argentina Daylight Time"},
    {"America/Argentina/San_Juan", "Argentina Standard Time", "Argentina Daylight Time"},
    {"America/Argentina/San_Luis", "Argentina Standard Time", "Argentina Daylight Time"},
    {"America/Argentina/Tucuman", "Argentina Standard Time", "Argentina Daylight Time"},
    {"America/Argentina/Ushuaia", "Argentina Standard Time", "Argentina Daylight Time"},
    {"America/Asuncion", "Central Brazilian Standard Time", "Central Brazilian Daylight Time"},
    {"America/Boa_Vista", "Central Brazilian Standard Time", "Central Brazilian Daylight Time"},
    {"America/Manaus", "Central Brazilian Standard Time", "Central Brazilian Daylight Time"},
    {"America/Porto_Velho", "Central Brazilian Standard Time", "Central Brazilian Daylight Time"},
    {"America/Atikokan", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Cayman", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Detroit", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Grand_Turk", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Indiana/Indianapolis", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Indiana/Marengo", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Indiana/Petersburg", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Indiana/Vevay", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Indiana/Vincennes", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Indiana/Winamac", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Iqaluit", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Jamaica", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Kentucky/Louisville", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Kentucky/Monticello", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Montreal", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Nassau", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/New_York", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Nipigon", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Panama", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Pangnirtung", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Port-au-Prince", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Resolute", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Thunder_Bay", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Toronto", "Eastern Standard Time", "Eastern Daylight Time"},
    {"EST", "Eastern Standard Time", "Eastern Daylight Time"},
    {"EST5EDT", "Eastern Standard Time", "Eastern Daylight Time"},
    {"Etc/GMT+5", "Eastern Standard Time", "Eastern Daylight Time"},
    {"America/Bahia_Banderas", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"America/Belize", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"America/Cancun", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"America/Costa_Rica", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"America/El_Salvador", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"America/Guatemala", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"America/Managua", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"America/Matamoros", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"America/Menominee", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"America/Merida", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"America/Mexico_City", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"America/Monterrey", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"America/Swift_Current", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"America/Tegucigalpa", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"Pacific/Easter", "Central Standard Time (Mexico)", "Central Daylight Time (Mexico)"},
    {"America/Bogota", "SA Pacific Standard Time", "SA Pacific Daylight Time"},
    {"America/Eirunepe", "SA Pacific Standard Time", "SA Pacific Daylight Time"},
    {"America/Guayaquil", "SA Pacific Standard Time", "SA Pacific Daylight Time"},
    {"America/Havana", "SA Pacific Standard Time", "SA Pacific Daylight Time"},
    {"America/Lima", "SA Pacific Standard Time", "SA Pacific Daylight Time"},
    {"America/Rio_Branco", "SA Pacific Standard Time", "SA Pacific Standard Time"},
    {"America/Boise", "Mountain Standard Time", "Mountain Daylight Time"},
    {"America/Cambridge_Bay", "Mountain Standard Time", "Mountain Daylight Time"},
    {"America/Creston", "Mountain Standard Time", "Mountain Daylight Time"},
    {"America/Dawson_Creek", "Mountain Standard Time", "Mountain Daylight Time"},
    {"America/Denver", "Mountain Standard Time", "Mountain Daylight Time"},
    {"America/Edmonton", "Mountain Standard Time", "Mountain Daylight Time"},
    {"America/Hermosillo", "Mountain Standard Time", "Mountain Daylight Time"},
    {"America/Inuvik", "Mountain Standard Time", "Mountain Daylight Time"},
    {"America/North_Dakota/Beulah", "Mountain Standard Time", "Mountain Daylight Time"},
    {"America/Shiprock", "Mountain Standard Time", "Mountain Daylight Time"},
    {"America/Yellowknife", "Mountain Standard Time", "Mountain Daylight Time"},
    {"MST", "Mountain Standard Time", "Mountain Daylight Time"},
    {"Etc/GMT+7", "Mountain Standard Time", "Mountain Daylight Time"},
    {"America/Campo_Grande", "SA Western Standard Time", "SA Western Daylight Time"},
    {"America/Cuiaba", "SA Western Standard Time", "SA Western Daylight Time"},
    {"America/Guyana", "SA Western Standard Time", "SA Western Daylight Time"},
    {"America/La_Paz", "SA Western Standard Time", "SA Western Daylight Time"},
    {"America/Santiago", "SA Western Standard Time", "SA Western Daylight Time"},
    {"Antarctica/Palmer", "SA Western Standard Time", "SA Western Daylight Time"},
    {"America/Caracas", "Newfoundland Standard Time", "Newfoundland Standard Time"},
    {"America/St_Johns", "Newfoundland Standard Time", "Newfoundland Daylight Time"},
    {"America/Cayenne", "SA Eastern Standard Time", "SA Eastern Daylight Time"},
    {"America/Paramaribo", "SA Eastern Standard Time", "SA Eastern Daylight Time"},
    {"Antarctica/Rothera", "SA Eastern Standard Time", "SA Eastern Daylight Time"},
    {"America/Chicago", "Central Standard Time", "Central Daylight Time"},
    {"America/Indiana/Knox", "Central Standard Time", "Central Daylight Time"},
    {"America/Indiana/Tell_City", "Central Standard Time", "Central Daylight Time"},
    {"America/North_Dakota/Center", "Central Standard Time", "Central Daylight Time"},
    {"America/North_Dakota/New_Salem", "Central Standard Time", "Central Daylight Time"},
    {"America/Rainy_River", "Central Standard Time", "Central Daylight Time"},
    {"America/Rankin_Inlet", "Central Standard Time", "Central Daylight Time"},
    {"America/Regina", "Central Standard Time", "Central Daylight Time"},
    {"America/Winnipeg", "Central Standard Time", "Central Daylight Time"},
    {"CST6CDT", "Central Standard Time", "Central Daylight Time"},
    {"Pacific/Galapagos", "Central Standard Time", "Central Daylight Time"},
    {"Etc/GMT+6", "Central Standard Time", "Central Daylight Time"},
    {"America/Chihuahua", "Mountain Standard Time (Mexico)", "Mountain Daylight Time (Mexico)"},
    {"America/Mazatlan", "Mountain Standard Time (Mexico)", "Mountain Daylight Time (Mexico)"},
    {"America/Dawson", "Pacific Standard Time", "Pacific Daylight Time"},
    {"America/Los_Angeles", "Pacific Standard Time", "Pacific Daylight Time"},
    {"America/Vancouver", "Pacific Standard Time", "Pacific Daylight Time"},
    {"America/Whitehorse", "Pacific Standard Time", "Pacific Daylight Time"},
    {"Pacific/Pitcairn", "Pacific Standard Time", "Pacific Daylight Time"},
    {"PST8PDT", "Pacific Standard Time", "Pacific Daylight Time"},
    {"Etc/GMT+8", "Pacific Standard Time", "Pacific Daylight Time"},
    {"America/Godthab", "Greenland Standard Time", "Greenland Daylight Time"},
    {"America/Miquelon", "Greenland Standard Time", "Greenland Daylight Time"},
    {"America/Montevideo", "Montevideo Standard Time", "Montevideo Daylight Time"},
    {"America/Noronha", "Mid-Atlantic Standard Time", "Mid-Atlantic Daylight Time"},
    {"Atlantic/South_Georgia", "Mid-Atlantic Standard Time", "Mid-Atlantic Daylight Time"},
    {"Etc/GMT+2", "Mid-Atlantic Standard Time", "Mid-Atlantic Daylight Time"},
    {"America/Ojinaga", "US Mountain Standard Time", "US Mountain Daylight Time"},
    {"America/Phoenix", "US Mountain Standard Time", "US Mountain Daylight Time"},
    {"MST7MDT", "US Mountain Standard Time", "US Mountain Daylight Time"},
    {"America/Santa_Isabel", "Pacific Standard Time (Mexico)", "Pacific Daylight Time (Mexico)"},
    {"America/Tijuana", "Pacific Standard Time (Mexico)", "Pacific Daylight Time (Mexico)"},
    {"Pacific/Marquesas", "Pacific Standard Time (Mexico)", "Pacific Daylight Time (Mexico)"},
    {"America/Scoresbysund", "Azores Standard Time", "Azores Daylight Time"},
    {"Atlantic/Azores", "Azores Standard Time", "Azores Daylight Time"},
    {"Etc/GMT+1", "Azores Standard Time", "Azores Daylight Time"},
    {"Antarctica/Casey", "W. Australia Standard Time", "W. Australia Daylight Time"},
    {"Australia/Perth", "W. Australia Standard Time", "W. Australia Daylight Time"},
    {"Etc/GMT-8", "W. Australia Standard Time", "W. Australia Daylight Time"},
    {"Antarctica/Davis", "SE Asia Standard Time", "SE Asia Daylight Time"},
    {"Asia/Bangkok", "SE Asia Standard Time", "SE Asia Daylight Time"},
    {"Asia/Ho_Chi_Minh", "SE Asia Standard Time", "SE Asia Daylight Time"},
    {"Asia/Hovd", "SE Asia Standard Time", "SE Asia Daylight Time"},
    {"Asia/Jakarta", "SE Asia Standard Time", "SE Asia Daylight Time"},
    {"Asia/Phnom_Penh", "SE Asia Standard Time", "SE Asia Daylight Time"},
    {"Asia/Pontianak", "SE Asia Standard Time", "SE Asia Daylight Time"},
    {"Asia/Vientiane", "SE Asia Standard Time", "SE Asia Daylight Time"},
    {"Indian/Christmas", "SE Asia Standard Time", "SE Asia Daylight Time"},
    {"Antarctica/DumontDUrville", "E. Australia Standard Time", "E. Australia Daylight Time"},
    {"Australia/Brisbane", "E. Australia Standard Time", "E. Australia Daylight Time"},
    {"Antarctica/Macquarie", "Macquarie Island Station Time", "Macquarie Island Station Time"},
    {"Antarctica/Mawson", "Central Asia Standard Time", "Central Asia Daylight Time"},
    {"Antarctica/Vostok", "Central Asia Standard Time", "Central Asia Daylight Time"},
    {"Asia/Almaty", "Central Asia Standard Time", "Central Asia Daylight Time"},
    {"Asia/Bishkek", "Central Asia Standard Time", "Central Asia Daylight Time"},
    {"Indian/Chagos", "Central Asia Standard Time", "Central Asia Daylight Time"},
    {"Antarctica/McMurdo", "New Zealand Standard Time", "New Zealand Daylight Time"},
    {"Antarctica/South_Pole", "New Zealand Standard Time", "New Zealand Daylight Time"},
    {"Pacific/Auckland", "New Zealand Standard Time", "New Zealand Daylight Time"},
    {"Etc/GMT-12", "New Zealand Standard Time", "New Zealand Daylight Time"},
    {"Arctic/Longyearbyen", "Central European Standard Time", "Central Europe Daylight Time"},
    {"Europe/Brussels", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Budapest", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Copenhagen", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Gibraltar", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Ljubljana", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Luxembourg", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Madrid", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Malta", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Monaco", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Oslo", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Paris", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Podgorica", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Prague", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/San_Marino", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Sarajevo", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Skopje", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Tirane", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Vatican", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Vienna", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Warsaw", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Zagreb", "Central European Standard Time", "Central European Daylight Time"},
    {"Europe/Zurich", "Central European Standard Time", "Central European Daylight Time"},
    {"MET", "Central European Standard Time", "Central European Daylight Time"},
    {"Asia/Aden", "Arabic Standard Time", "Arabic Daylight Time"},
    {"Asia/Baghdad", "Arabic Standard Time", "Arabic Daylight Time"},
    {"Asia/Bahrain", "Arabic Standard Time", "Arabic Daylight Time"},
    {"Asia/Kuwait", "Arabic Standard Time", "Arabic Daylight Time"},
    {"Asia/Qatar", "Arabic Standard Time", "Arabic Daylight Time"},
    {"Asia/Riyadh", "Arabic Standard Time", "Arabic Daylight Time"},
    {"Asia/Riyadh87", "Arabic Standard Time", "Arabic Daylight Time"},
    {"Asia/Riyadh88", "Arabic Standard Time", "Arabic Daylight Time"},
    {"Asia/Riyadh89", "Arabic Standard Time", "Arabic Daylight Time"},
    {"Asia/Amman", "Jordan Standard Time", "Jordan Daylight Time"},
    {"Asia/Anadyr", "Magadan Standard Time", "Magadan Daylight Time"},
    {"Asia/Magadan", "Magadan Standard Time", "Magadan Daylight Time"},
    {"Asia/Aqtau", "West Asia Standard Time", "West Asia Daylight Time"},
    {"Asia/Aqtobe", "West Asia Standard Time", "West Asia Daylight Time"},
    {"Asia/Ashgabat", "West Asia Standard Time", "West Asia Daylight Time"},
    {"Asia/Dushanbe", "West Asia Standard Time", "West Asia Daylight Time"},
    {"Asia/Karachi", "West Asia Standard Time", "West Asia Daylight Time"},
    {"Asia/Samarkand", "West Asia Standard Time", "West Asia Daylight Time"},
    {"Asia/Tashkent", "West Asia Standard Time", "West Asia Daylight Time"},
    {"Indian/Kerguelen", "West Asia Standard Time", "West Asia Daylight Time"},
    {"Indian/Maldives", "West Asia Standard Time", "West Asia Daylight Time"},
    {"Asia/Baku", "Azerbaijan Standard Time", "Azerbaijan Daylight Time"},
    {"Indian/Mauritius", "Azerbaijan Standard Time", "Azerbaijan Daylight Time"},
    {"Etc/GMT-4", "Azerbaijan Standard Time", "Azerbaijan Daylight Time"},
    {"Asia/Beirut", "Middle East Standard Time", "Middle East Daylight Time"},
    {"Asia/Damascus", "Middle East Standard Time", "Middle East Daylight Time"},
    {"Asia/Gaza", "Middle East Standard Time", "Middle East Daylight Time"},
    {"Asia/Hebron", "Middle East Standard Time", "Middle East Daylight Time"},
    {"Asia/Jerusalem", "Middle East Standard Time", "Middle East Daylight Time"},
    {"Asia/Nicosia", "Middle East Standard Time", "Middle East Daylight Time"},
    {"Asia/Brunei", "North Asia East Standard Time", "North Asia East Daylight Time"},
    {"Asia/Irkutsk", "North Asia East Standard Time", "North Asia East Daylight Time"},
    {"Asia/Ulaanbaatar", "North Asia East Standard Time", "North Asia East Daylight Time"},
    {"Asia/Choibalsan", "Yakutsk Standard Time", "Yakutsk Daylight Time"},
    {"Asia/Yakutsk", "Yakutsk Standard Time", "Yakutsk Daylight Time"},
    {"Etc/GMT-9", "Yakutsk Standard Time", "Yakutsk Daylight Time"},
    {"Asia/Chongqing", "China Standard Time", "China Daylight Time"},
    {"Asia/Harbin", "China Standard Time", "China Daylight Time"},
    {"Asia/Kashgar", "China Standard Time", "China Daylight Time"},
    {"Asia/Macau", "China Standard Time", "China Daylight Time"},
    {"Asia/Shanghai", "China Standard Time", "China Daylight Time"},
    {"Asia/Taipei", "China Standard Time", "China Daylight Time"},
    {"Asia/Urumqi", "China Standard Time", "China Daylight Time"},
    {"Asia/Colombo", "Sri Lanka Standard Time", "Sri Lanka Daylight Time"},
    {"Asia/Dhaka", "N. Central Asia Standard Time", "N. Central Asia Daylight Time"},
    {"Asia/Novokuznetsk", "N. Central Asia Standard Time", "N. Central Asia Daylight Time"},
    {"Asia/Novosibirsk", "N. Central Asia Standard Time", "N. Central Asia Daylight Time"},
    {"Asia/Omsk", "N. Central Asia Standard Time", "N. Central Asia Daylight Time"},
    {"Asia/Qyzylorda", "N. Central Asia Standard Time", "N. Central Asia Daylight Time"},
    {"Asia/Thimphu", "N. Central Asia Standard Time", "N. Central Asia Daylight Time"},
    {"Etc/GMT-6", "N. Central Asia Standard Time", "N. Central Asia Daylight Time"},
    {"Asia/Dili", "Korea Standard Time", "Korea Daylight Time"},
    {"Asia/Jayapura", "Korea Standard Time", "Korea Daylight Time"},
    {"Asia/Pyongyang", "Korea Standard Time", "Korea Daylight Time"},
    {"Asia/Seoul", "Korea Standard Time", "Korea Daylight Time"},
    {"Asia/Dubai", "Arabian Standard Time", "Arabian Daylight Time"},
    {"Asia/Muscat", "Arabian Standard Time", "Arabian Daylight Time"},
    {"Asia/Tbilisi", "Arabian Standard Time", "Arabian Daylight Time"},
    {"Indian/Mahe", "Arabian Standard Time", "Arabian Daylight Time"},
    {"Indian/Reunion", "Arabian Standard Time", "Arabian Daylight Time"},
    {"Asia/Hong_Kong", "Malay Peninsula Standard Time", "Malay Peninsula Daylight Time"},
    {"Asia/Kuala_Lumpur", "Malay Peninsula Standard Time", "Malay Peninsula Daylight Time"},
    {"Asia/Kuching", "Malay Peninsula Standard Time", "Malay Peninsula Daylight Time"},
    {"Asia/Makassar", "Malay Peninsula Standard Time", "Malay Peninsula Daylight Time"},
    {"Asia/Manila", "Malay Peninsula Standard Time", "Malay Peninsula Daylight Time"},
    {"Asia/Singapore", "Malay Peninsula Standard Time", "Malay Peninsula Daylight Time"},
    {"Asia/Kabul", "Afghanistan Standard Time", "Afghanistan Daylight Time"},
    {"Asia/Kamchatka", "Fiji Standard Time", "Fiji Daylight Time"},
    {"Pacific/Chatham", "Fiji Standard Time", "Fiji Daylight Time"},
    {"Pacific/Fiji", "Fiji Standard Time", "Fiji Daylight Time"},
    {"Pacific/Funafuti", "Fiji Standard Time", "Fiji Daylight Time"},
    {"Pacific/Kwajalein", "Fiji Standard Time", "Fiji Daylight Time"},
    {"Pacific/Majuro", "Fiji Standard Time", "Fiji Daylight Time"},
    {"Pacific/Nauru", "Fiji Standard Time", "Fiji Daylight Time"},
    {"Pacific/Tarawa", "Fiji Standard Time", "Fiji Daylight Time"},
    {"Pacific/Wake", "Fiji Standard Time", "Fiji Daylight Time"},
    {"Pacific/Wallis", "Fiji Standard Time", "Fiji Daylight Time"},
    {"Asia/Kathmandu", "Nepal Standard Time", "Nepal Daylight Time"},
    {"Asia/Katmandu", "Nepal Standard Time", "Nepal Daylight Time"},
    {"Asia/Kolkata", "India Standard Time", "India Daylight Time"},
    {"Asia/Krasnoyarsk", "North Asia Standard Time", "North Asia Daylight Time"},
    {"Etc/GMT-7", "North Asia Standard Time", "North Asia Daylight Time"},
    {"Asia/Oral", "Ekaterinburg Standard Time", "Ekaterinburg Daylight Time"},
    {"Asia/Yekaterinburg", "Ekaterinburg Standard Time", "Ekaterinburg Daylight Time"},
    {"Etc/GMT-5", "Ekaterinburg Standard Time", "Ekaterinburg Daylight Time"},
    {"Asia/Rangoon", "Myanmar Standard Time", "Myanmar Daylight Time"},
    {"Indian/Cocos", "Myanmar Standard Time", "Myanmar Daylight Time"},
    {"Asia/Sakhalin", "Vladivostok Standard Time", "Vladivostok Daylight Time"},
    {"Asia/Vladivostok", "Vladivostok Standard Time", "Vladivostok Daylight Time"},
    {"Asia/Tehran", "Iran Standard Time", "Iran Daylight Time"},
    {"Asia/Tokyo", "Tokyo Standard Time", "Tokyo Daylight Time"},
    {"Pacific/Palau", "Tokyo Standard Time", "Tokyo Daylight Time"},
    {"Asia/Yerevan", "Caucasus Standard Time", "Caucasus Daylight Time"},
    {"Europe/Samara", "Caucasus Standard Time", "Caucasus Daylight Time"},
    {"Atlantic/Canary", "W. Europe Standard Time", "W. Europe Daylight Time"},
    {"Atlantic/Faroe", "W. Europe Standard Time", "W. Europe Daylight Time"},
    {"Atlantic/Madeira", "W. Europe Standard Time", "W. Europe Daylight Time"},
    {"Europe/Amsterdam", "W. Europe Standard Time", "W. Europe Daylight Time"},
    {"Europe/Berlin", "W. Europe Standard Time", "W. Europe Daylight Time"},
    {"Europe/Lisbon", "W. Europe Standard Time", "W. Europe Daylight Time"},
    {"Europe/Rome", "W. Europe Standard Time", "W. Europe Daylight Time"},
    {"Europe/Stockholm", "W. Europe Standard Time", "W. Europe Daylight Time"},
    {"Europe/Vaduz", "W. Europe Standard Time", "W. Europe Daylight Time"},
    {"WET", "W. Europe Standard Time", "W. Europe Daylight Time"},
    {"Atlantic/Cape_Verde", "Cape Verde Standard Time", "Cape Verde Daylight Time"},
    {"Atlantic/Stanley", "Pacific SA Standard Time", "Pacific SA Daylight Time"},
    {"Australia/Adelaide", "Cen. Australia Standard Time", "Cen. Australia Daylight Time"},
    {"Australia/Broken_Hill", "Cen. Australia Standard Time", "Cen. Australia Daylight Time"},
    {"Australia/Eucla", "Cen. Australia Standard Time", "Cen. Australia Daylight Time"},
    {"Australia/Currie", "Tasmania Standard Time", "Tasmania Daylight Time"},
    {"Australia/Hobart", "Tasmania Standard Time", "Tasmania Daylight Time"},
    {"Australia/Darwin", "AUS Central Standard Time", "AUS Central Daylight Time"},
    {"Australia/Lindeman", "AUS Eastern Standard Time", "AUS Eastern Daylight Time"},
    {"Australia/Melbourne", "AUS Eastern Standard Time", "AUS Eastern Daylight Time"},
    {"Australia/Sydney", "AUS Eastern Standard Time", "AUS Eastern Daylight Time"},
    {"Etc/GMT-10", "AUS Eastern Standard Time", "AUS Eastern Daylight Time"},
    {"Australia/Lord_Howe", "Central Pacific Standard Time", "Central Pacific Daylight Time"},
    {"Pacific/Efate", "Central Pacific Standard Time", "Central Pacific Daylight Time"},
    {"Pacific/Guadalcanal", "Central Pacific Standard Time", "Central Pacific Daylight Time"},
    {"Pacific/Kosrae", "Central Pacific Standard Time", "Central Pacific Daylight Time"},
    {"Pacific/Norfolk", "Central Pacific Standard Time", "Central Pacific Daylight Time"},
    {"Pacific/Noumea", "Central Pacific Standard Time", "Central Pacific Daylight Time"},
    {"Pacific/Pohnpei", "Central Pacific Standard Time", "Central Pacific Daylight Time"},
    {"Pacific/Ponape", "Central Pacific Standard Time", "Central Pacific Daylight Time"},
    {"Etc/GMT-11", "Central Pacific Standard Time", "Central Pacific Daylight Time"},
    {"EET", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Athens", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Bucharest", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Chisinau", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Helsinki", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Istanbul", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Kaliningrad", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Kiev", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Mariehamn", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Minsk", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Riga", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Simferopol", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Sofia", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Tallinn", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Uzhgorod", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Vilnius", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Europe/Zaporozhye", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Etc/GMT-2", "E. Europe Standard Time", "E. Europe Daylight Time"},
    {"Etc/GMT", "GMT Standard Time", "GMT Daylight Time"},
    {"Etc/UCT", "GMT Standard Time", "GMT Daylight Time"},
    {"Etc/UTC", "GMT Standard Time", "GMT Daylight Time"},
    {"Europe/Dublin", "GMT Standard Time", "GMT Daylight Time"},
    {"Europe/Guernsey", "GMT Standard Time", "GMT Daylight Time"},
    {"Europe/Isle_of_Man", "GMT Standard Time", "GMT Daylight Time"},
    {"Europe/Jersey", "GMT Standard Time", "GMT Daylight Time"},
    {"Europe/London", "GMT Standard Time", "GMT Daylight Time"},
    {"GMT", "GMT Standard Time", "GMT Daylight Time"},
    {"Europe/Moscow", "Russia TZ 2 Standard Time", "Russia TZ 2 Daylight Time"},
    {"Europe/Volgograd", "Russia TZ 2 Standard Time", "Russia TZ 2 Daylight Time"},
    {"Etc/GMT-3", "Russia TZ 2 Standard Time", "Russia TZ 2 Daylight Time"},
    {"Pacific/Apia", "Samoa Standard Time", "Samoa Daylight Time"},
    {"Pacific/Midway", "Samoa Standard Time", "Samoa Daylight Time"},
    {"Pacific/Niue", "Samoa Standard Time", "Samoa Daylight Time"},
    {"Pacific/Pago_Pago", "Samoa Standard Time", "Samoa Daylight Time"},
    {"Etc/GMT+11", "Samoa Standard Time", "Samoa Daylight Time"},
    {"Pacific/Chuuk", "West Pacific Standard Time", "West Pacific Daylight Time"},
    {"Pacific/Guam", "West Pacific Standard Time", "West Pacific Daylight Time"},
    {"Pacific/Port_Moresby", "West Pacific Standard Time", "West Pacific Daylight Time"},
    {"Pacific/Saipan", "West Pacific Standard Time", "West Pacific Daylight Time"},
    {"Pacific/Truk", "West Pacific Standard Time", "West Pacific Daylight Time"},
    {"Pacific/Enderbury", "Tonga Standard Time", "Tonga Daylight Time"},
    {"Pacific/Kiritimati", "Tonga Standard Time", "Tonga Daylight Time"},
    {"Pacific/Tongatapu", "Tonga Standard Time", "Tonga Daylight Time"},
    {"Etc/GMT-13", "Tonga Standard Time", "Tonga Daylight Time"},
    {"Etc/GMT-14", "Tonga Standard Time", "Tonga Daylight Time"},
    {"Etc/GMT+12", "Dateline Standard Time", "Dateline Standard Time"},
};

// Gregorian rule: 2024 passes because it divides by 4 and not by 100, 1900 fails because it is a
// century, and 2000 passes through the division by 400.
bool isLeap(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Seconds from one 1 January to the next, 31536000 or 31622400. Multiplying whole days is exact
// because POSIX time gives every UTC day 86400 seconds and does not count leap seconds.
long long yearLength(long long year) { return isLeap(year) ? 366 * kDay : 365 * kDay; }

// The month counts from 0, as tm_mon does, while the year is the full number such as 2024.
// setRdpTimezone needs the length to tell whether a weekday occurs once more in the same month.
int daysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The check must come before the table is indexed, or a bad month would read outside kDays.
    // Such a month gets the longest length, 31.
    if (month < 0 || month > 11) return 31;
    // The table holds 28 for February, so month 1 of a leap year is the single case that needs
    // correcting: 2024 gives 29 and 2023 gives 28.
    return (month == 1 && isLeap(year)) ? 29 : kDays[month];
}

// Converts seconds since 1970 to local time and reports failure instead of a wrong date. When it
// returns false, the contents of out can't be relied on, so callers either clear the structure
// beforehand or test the result before reading it.
bool localTime(long long t, std::tm* out) {
    const std::time_t value = static_cast<std::time_t>(t);
    // Comparing the value after the cast catches a time_t too narrow for t. With a 32-bit time_t,
    // 2147483648 does not survive the round trip, and without this test it would be converted as a
    // date in 1901.
    if (static_cast<long long>(value) != t) return false;
    // localtime_r fills the caller's structure, whereas localtime shares one static buffer that
    // another thread could overwrite. It returns null when the year does not fit in tm_year.
    return localtime_r(&value, out) != nullptr;
}

// The zone the C library converts with: TZ when it names one, else the link /etc/localtime.
bool libraryZoneName(RdpString& name) {
    // The pointer belongs to the environment, so it is only read here; skipping a prefix below
    // moves the local pointer and leaves the variable's text as it is.
    const char* tz = std::getenv("TZ");
    // Declared outside the if block because tz points into this array after the block has ended.
    char target[PATH_MAX];
    if (!tz || !*tz) {
        // readlink does not terminate the text it writes and cuts a longer target short. One byte
        // is therefore held back, so that the terminator still fits when the result fills the rest
        // of the buffer.
        const ssize_t n = readlink("/etc/localtime", target, sizeof(target) - 1);
        // A result of -1 means that the path is missing or is not a symbolic link, as when the
        // zone file was copied into place. The function then gives up and leaves name as the
        // caller passed it.
        if (n <= 0) return false;
        target[n] = '\0';
        tz = target;
    }
    // POSIX lets TZ start with a colon, as in ":Europe/Berlin". The colon is not part of the
    // identifier, and leaving it in would make the exact comparison in FindNames fail.
    if (*tz == ':') ++tz;
    // The search looks for the directory name anywhere in the text, so absolute and relative link
    // targets both work. "/usr/share/zoneinfo/Europe/Berlin" and
    // "../usr/share/zoneinfo/Europe/Berlin" both end up as "Europe/Berlin".
    const char* zoneinfo = std::strstr(tz, "zoneinfo/");
    // Without that directory the text is taken whole. This suits a TZ of "Europe/Berlin"; a rule
    // such as "CET-1CEST" also passes through here, but it has no row in the table, so
    // readTimezoneName then writes no names.
    name = zoneinfo ? zoneinfo + std::strlen("zoneinfo/") : tz;
    return true;
}

// Writes one zone name as zero-terminated Unicode into a fixed field of the time zone structure.
// The parameter is a reference to an array, not a pointer, so that sizeof(field) gives the full
// kNameBytes; with a pointer it would give the size of the pointer. The reference also makes the
// compiler reject a field of another length.
void writeName(const char* text, unsigned char (&field)[RdpTimezone::kNameBytes]) {
    RdpString name(text);
    RdpBuffer out(field, sizeof(field));
    // The same size is given to the buffer and to the conversion, so both work with one limit. The
    // longest table names have 31 characters, for example "W. Central Africa Standard Time", which
    // with the terminator makes 32 UTF-16 units or 64 bytes.
    name.GetZeroTerminatedUnicodeBytes(&out, sizeof(field));
}

}  // namespace

// The limits have to be in place before the first GetTimezone, because getTimeBoundary compares
// every running sum with them.
CZoneinfo::CZoneinfo() { setTimeLimits(); }

// Sets the two ends at which getTimeBoundary stops counting years. The values are fixed and do not
// follow the width of time_t on the machine that runs the code; localTime checks that width
// separately.
void CZoneinfo::setTimeLimits() {
    // The range of a signed 32-bit time value, which is what the target's time_t holds.
    m_maxTime = 0x7FFFFFFFLL;
    // A signed 32-bit value reaches one further below zero than above it: -2147483647 - 1 gives
    // -2147483648. The range runs from December 1901 to January 2038.
    m_minTime = -m_maxTime - 1;
}

// Gives the start and end, in seconds since 1970, of the year that the local clock shows. The year
// number comes from local time, but the boundaries are midnight UTC on 1 January, since they are
// summed from whole days without a zone offset. Both results are held within the limits from
// setTimeLimits.
void CZoneinfo::getTimeBoundary(long long* yearStart, long long* yearEnd) const {
    // A non-zero m_fixedTime takes the place of the clock, which makes the chosen year repeatable.
    // Zero means that none is set, so the moment 0 itself, the start of 1970, can't be chosen this
    // way.
    const long long now = m_fixedTime ? m_fixedTime : static_cast<long long>(std::time(nullptr));
    std::tm local;
    // localTime may return without writing to the structure, and its result is not tested here.
    // Clearing it first keeps the year defined: a failed conversion leaves tm_year at 0, which
    // reads as 1900.
    std::memset(&local, 0, sizeof(local));
    localTime(now, &local);
    // tm_year counts from 1900, so 124 stands for 2024. The long long constant makes the year the
    // same type as the loop counters below.
    const long long year = 1900LL + local.tm_year;

    long long start = 0;
    // Counting starts from 1970, where the time value is 0, so for that year neither branch runs
    // and start stays 0. For 2024 the loop adds 54 years, 13 of them leap years: 54 * 365 + 13 =
    // 19723 days, or 1704067200 seconds.
    if (year > 1970) {
        for (long long y = 1970; y < year; ++y) {
            // The sum is tested before it is stored, so start never passes the limit. The start of
            // 2038, 2145916800, still fits; adding the whole of 2038 would give 2177452800, so for
            // later years start stops at m_maxTime.
            if (start + yearLength(y) > m_maxTime) {
                start = m_maxTime;
                break;
            }
            start += yearLength(y);
        }
    } else if (year < 1970) {
        // Years before 1970 are taken off one at a time, beginning with 1969 and including the
        // wanted year, because the result is that year's first second. For 1969 a single pass
        // gives -31536000.
        for (long long y = 1969; y >= year; --y) {
            // The mirror image of the upper test. The start of 1902 is -2145916800 and still fits,
            // while taking off 1901 as well would give -2177452800, below the minimum, so start
            // stops at m_minTime.
            if (start - yearLength(y) < m_minTime) {
                start = m_minTime;
                break;
            }
            start -= yearLength(y);
        }
    }
    // The end is the first second of the following year and is not part of the range. For 2024 it
    // is 1704067200 + 31622400 = 1735689600.
    long long end = start + yearLength(year);
    // The start may fit while the end does not. In 2038 the year would end at 2177452800, so the
    // range is cut at 2147483647, in the middle of January.
    if (end > m_maxTime) end = m_maxTime;
    // Either pointer may be null when the caller wants just one of the boundaries.
    if (yearStart) *yearStart = start;
    if (yearEnd) *yearEnd = end;
}

// Records one switch in the date and bias of the period that begins with it. GetTimezone passes
// the local time at the first second after the switch, so tm_isdst and tm_gmtoff already describe
// the new period. A second switch of the same kind within the scan would overwrite the first.
void CZoneinfo::setRdpTimezone(long long, const std::tm* local, RdpTimezone& tz) {
    if (!local) return;
    // tm_isdst is positive during daylight saving, 0 outside it and negative when unknown, so an
    // unknown state is filed as standard time.
    const bool daylight = local->tm_isdst > 0;
    RdpSystemTime& date = daylight ? tz.DaylightDate : tz.StandardDate;
    // In the Windows time zone layout a year of 0 marks a rule that repeats every year. The date
    // is then read as a month, a weekday and a week of the month, and wDay holds the week number
    // instead of a calendar day.
    date.wYear = 0;
    // tm_mon counts from 0 and the Windows field from 1, so March goes from 2 to 3.
    date.wMonth = static_cast<uint16_t>(local->tm_mon + 1);
    // Both sides count weekdays from Sunday as 0, so no conversion is needed.
    date.wDayOfWeek = static_cast<uint16_t>(local->tm_wday);
    // Week 5 means the month's last such weekday; a rule like "fourth Sunday" must stay week 4.
    const int mday = local->tm_mday;
    // If the same weekday a week later falls outside the month, this one is the last. 31 March
    // gives 38, which is more than 31, so the week is 5. On day 24 of a 31-day month the sum is
    // exactly 31, one more such weekday follows, and the other branch gives week 4.
    if (mday + 7 > daysInMonth(1900 + local->tm_year, local->tm_mon)) {
        date.wDay = 5;
    } else {
        // Days 1 to 7 are the first occurrence of their weekday, 8 to 14 the second, and so on.
        // Sunday 10 March 2024 gives (10 - 1) / 7 + 1 = 2, the second Sunday. Subtracting 1 first
        // keeps day 7 in week 1.
        date.wDay = static_cast<uint16_t>((mday - 1) / 7 + 1);
    }
    date.wHour = static_cast<uint16_t>(local->tm_hour);
    date.wMinute = static_cast<uint16_t>(local->tm_min);
    date.wSecond = static_cast<uint16_t>(local->tm_sec);
    date.wMilliseconds = 0;
    // Minutes east of UTC, taken from an offset in seconds: Berlin gives 3600 / 60 = 60 in winter
    // and 7200 / 60 = 120 in summer. This sign is the opposite of a Windows bias.
    const int32_t bias = static_cast<int32_t>(local->tm_gmtoff / 60);
    // The raw offset is only parked in the bias field until GetTimezone has both values and
    // replaces them with their difference. Code that calls this method outside that scan would
    // have to do the same conversion.
    if (daylight) {
        tz.DaylightBias = bias;
    } else {
        tz.StandardBias = bias;
    }
}

// Fills tz with the rules of the local zone for the current year. The biases are reset here, but
// the two dates and the names are not: in a zone without daylight saving no switch is found, and
// the dates keep what the caller put in. The caller therefore decides what those fields contain
// when nothing is written to them.
void CZoneinfo::GetTimezone(RdpTimezone& tz) {
    // POSIX does not require localtime_r to look at TZ by itself. Calling tzset first makes the
    // conversions below follow the zone that is set now, even if it changed since the last call.
    tzset();
    // Both fields collect offsets during the scan, so values from an earlier use must go first. If
    // no switch is found they remain equal, and the difference taken below is 0.
    tz.StandardBias = 0;
    tz.DaylightBias = 0;

    long long start = 0;
    long long end = 0;
    getTimeBoundary(&start, &end);

    std::tm previous;
    // The conversion of the starting point is not tested either. If it fails, the cleared
    // structure makes the scan begin in standard time.
    std::memset(&previous, 0, sizeof(previous));
    localTime(start, &previous);
    long long t = start;
    // A step of one day needs about 365 conversions for a year, and each switch is then narrowed
    // down separately. The bound is end - kDay so that next, which is t + kDay, stays below end
    // and the scan does not probe the following year.
    while (t < end - kDay) {
        const long long next = t + kDay;
        std::tm nextLocal;
        // A failed conversion ends the scan, but not the method: the switches found so far are
        // kept, and the names and the bias are still filled in.
        if (!localTime(next, &nextLocal)) break;
        // Only the daylight saving flag is compared. A zone that changes its offset from UTC while
        // the flag stays the same is passed over, since such a change is not a switch between
        // standard and daylight time.
        if (nextLocal.tm_isdst == previous.tm_isdst) {
            previous = nextLocal;
            t = next;
            continue;
        }
        // The change lies in (t, next]: narrow it down to its first second.
        long long lo = t;
        // For New York in 2024 the switch is at 1710054000, 07:00 UTC on 10 March. The scan gets
        // here with lo = 1710028800 and hi = 1710115200. The first midpoint, 12:00 UTC, is already
        // daylight time and becomes hi; the second, 06:00 UTC, is still standard time and becomes
        // lo.
        long long hi = next;
        std::tm probe;
        // The flag that held before the switch. It stays fixed during the search, as every
        // midpoint is compared with this one value; a failed conversion counts as standard time.
        const int loDst = localTime(lo, &probe) ? probe.tm_isdst : 0;
        // Throughout the loop lo has the old flag and hi lies at or after the switch. The loop
        // ends when they are one second apart, so hi is then the first second of the new period. A
        // day of 86400 seconds takes at most 17 halvings. Continuing at a distance of 1 would
        // never end, because mid would equal lo.
        while (hi - lo >= 2) {
            // With a distance of at least 2, mid lies strictly between the two ends, so either
            // assignment below makes the interval smaller.
            const long long mid = lo + (hi - lo) / 2;
            // A midpoint that can't be converted is treated like one after the switch. The
            // interval still shrinks, so the loop ends in that case too.
            if (localTime(mid, &probe) && probe.tm_isdst == loDst) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        std::tm changed;
        // The structure is converted afresh for hi because probe holds the last midpoint tested,
        // and that may have been lo.
        if (localTime(hi, &changed)) {
            setRdpTimezone(hi, &changed, tz);
            // The scan goes on with the new flag as its reference. Keeping the old one would make
            // the next day look like another switch.
            previous = changed;
        } else {
            // Nothing is recorded when hi can't be converted, but nextLocal still carries the
            // changed flag, so the same switch is not reported again.
            previous = nextLocal;
        }
        // The scan resumes at the switch itself, not at next, so later steps start at that time of
        // day instead of midnight UTC. Since hi is always later than t, each pass moves forward.
        t = hi;
    }

    // This call touches only the two name fields, so its place relative to the bias calculation
    // below does not matter.
    readTimezoneName(tz);

    // Both offsets are copied out before the fields are overwritten, because the new DaylightBias
    // needs the old contents of both.
    const int32_t standardOffset = tz.StandardBias;
    const int32_t daylightOffset = tz.DaylightBias;
    // Windows adds StandardBias to Bias during standard time. Bias is worked out below as the
    // standard offset itself, so there is nothing left to add.
    tz.StandardBias = 0;
    // The minutes to add to Bias in summer, with the Windows sign. Berlin gives 60 - 120 = -60,
    // New York -300 - (-240) = -60, and Lord Howe Island with its half-hour shift 630 - 660 = -30.
    tz.DaylightBias = standardOffset - daylightOffset;

    const std::time_t now = std::time(nullptr);
    std::tm local;
    // If this conversion fails, Bias keeps the value that the caller passed in, while the fields
    // set above remain filled.
    if (localtime_r(&now, &local)) {
        // Windows defines UTC as local time plus bias, so zones east of Greenwich have negative
        // values, the reverse of tm_gmtoff. India has 19800 seconds, which gives -330.
        tz.Bias = static_cast<int32_t>(-(local.tm_gmtoff / 60));
        // Bias has to describe standard time even when the method runs in summer. Berlin in July
        // first gives -120, and subtracting the DaylightBias of -60 leaves -60, the same as in
        // January. This works only after DaylightBias has been turned into a difference above.
        if (local.tm_isdst > 0) tz.Bias -= tz.DaylightBias;
    }
}

// Finds the IANA identifier of the local zone and writes the matching Windows names. The platform
// is asked first and the C library's own setting is the fallback. The method reports nothing to
// GetTimezone: with an unknown identifier the names stay as they were, and the dates and biases
// are still delivered.
void CZoneinfo::readTimezoneName(RdpTimezone& tz) {
    RdpString identifier;
    // An empty answer is treated like a failure, because success alone does not mean that there is
    // an identifier to look up.
    if (!RdpPlatformHelpers::QLRDPGetTimezoneName(identifier) || identifier.Length() == 0) {
        // The result is not checked because a failed lookup needs no branch of its own: identifier
        // is left unchanged, and the table search below decides whether any names are written.
        libraryZoneName(identifier);
    }
    const Names* names = FindNames(identifier.ToANSI());
    if (!names) {
        // Leaving here keeps both name fields untouched, so a standard name is never written
        // without its daylight partner. The trace shows which identifier needs a row in kNames.
        RdpTrace::print(3, "Time zone %s is not in the name table\n", identifier.ToANSI());
        return;
    }
    // Both names come from the same row, so they belong together. A few rows carry one text twice,
    // such as "Dateline Standard Time" for "Etc/GMT+12".
    writeName(names->standard, tz.StandardName);
    writeName(names->daylight, tz.DaylightName);
}

// Looks up the row for an IANA identifier and returns null when there is none. The result points
// into the constant table, so it stays valid for the whole run and must not be freed.
const CZoneinfo::Names* CZoneinfo::FindNames(const char* iana) {
    // strcmp must not be given a null pointer, so a missing identifier is answered as not found.
    if (!iana) return nullptr;
    // The table is grouped by Windows name and not sorted by identifier, so a binary search would
    // not work. GetTimezone searches it once per call, which keeps the cost of going through the
    // rows small.
    for (const Names& row : kNames) {
        // The comparison is exact, including upper and lower case: "Europe/Berlin" is found and
        // "europe/berlin" is not. The first match wins, so a second row with the same identifier
        // would have no effect.
        if (std::strcmp(row.iana, iana) == 0) return &row;
    }
    return nullptr;
}

// The number is worked out from the array itself, so adding or removing a row needs no change
// here.
unsigned CZoneinfo::NamesCount() { return sizeof(kNames) / sizeof(kNames[0]); }

}  // namespace RDP
