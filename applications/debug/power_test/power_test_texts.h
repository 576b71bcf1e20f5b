// The power test's texts for a reading of the power service: the charging state, the battery
// thermistor's mark and the charger's timer and regulation flags.
#pragma once

#include <power.h>

// "Idle" while not charging; while charging the charger's charge state: "Tr chrg" (trickle),
// "Prechrg", "Fast chrg", "Tap chrg" (taper), "TopOff chrg", otherwise "Chrgd" when fully charged
// and "Chrg" when not.
const char* power_test_state_text(const PowerInfo* info);
// "" normally; "H", "W", "C" or "-" when the thermistor reads hot, warm, cool or cold (checked
// in that order, the last that applies wins).
const char* power_test_thermistor_suffix(const PowerInfo* info);
// The charger's flags as letters in this order: "r" thermal regulation, "p" pre-charge timer
// expired, "t" trickle timer expired, "c" charge timer expired; each letter that applies, into
// `letters` (5 bytes, terminated).
void power_test_charger_flags(const PowerInfo* info, char letters[5]);
