#!/usr/bin/env python3
"""Generates the built-in time-zone tables from the machine's tzdata.

For each of the zone names the firmware offers, reads the TZif file of its IANA zone (the POSIX
TZ rule at its end describes the zone as it stands now), packs the standard offset, the
daylight-saving rules and the abbreviation into the firmware's table encoding, and removes
duplicate rules, definitions and abbreviation texts.

The packed result is then checked against the TZif file's own transitions over a range of
years: every stretch of time in which the packed tables give another UTC offset or abbreviation
than tzdata is an approximation. The approximations are printed, written to a report file, and
written to a header that the oracle test uses as its allow-list.

Outputs (in --out):
  utz_tables.h     table sizes, included by utz.h
  utz_tables.cpp   the packed tables
  utz_tzdata.h     for the tests: the name-to-IANA map, the check window and the approximations
"""

import argparse
import bisect
import datetime
import os
import struct
import sys

# The zone names in list order, with the IANA zone each one follows. The map is ours; every
# offset, rule and abbreviation comes from tzdata.
ZONES = [
    ("Adelaide", "Australia/Adelaide"),
    ("Almaty", "Asia/Almaty"),
    ("Amman", "Asia/Amman"),
    ("Amsterdam", "Europe/Amsterdam"),
    ("Anchorage", "America/Anchorage"),
    ("Ankara", "Europe/Istanbul"),
    ("Ashgabat", "Asia/Ashgabat"),
    ("Athens", "Europe/Athens"),
    ("Atlanta", "America/New_York"),
    ("Auckland", "Pacific/Auckland"),
    ("Azores", "Atlantic/Azores"),
    ("Baghdad", "Asia/Baghdad"),
    ("Baku", "Asia/Baku"),
    ("Bangkok", "Asia/Bangkok"),
    ("Barbados", "America/Barbados"),
    ("Beijing", "Asia/Shanghai"),
    ("Beirut", "Asia/Beirut"),
    ("Belgrade", "Europe/Belgrade"),
    ("Belo Horizonte", "America/Sao_Paulo"),
    ("Berlin", "Europe/Berlin"),
    ("Bishkek", "Asia/Bishkek"),
    ("Bogota", "America/Bogota"),
    ("Boston", "America/New_York"),
    ("Brazzaville", "Africa/Brazzaville"),
    ("Brisbane", "Australia/Brisbane"),
    ("Brussels", "Europe/Brussels"),
    ("Buenos Aires", "America/Argentina/Buenos_Aires"),
    ("Cairo", "Africa/Cairo"),
    ("Cape Verde", "Atlantic/Cape_Verde"),
    ("Caracas", "America/Caracas"),
    ("Casablanca", "Africa/Casablanca"),
    ("Chicago", "America/Chicago"),
    ("Chihuahua", "America/Chihuahua"),
    ("Colombo", "Asia/Colombo"),
    ("Costa Rica", "America/Costa_Rica"),
    ("Darwin", "Australia/Darwin"),
    ("Delhi", "Asia/Kolkata"),
    ("Denver", "America/Denver"),
    ("Dubai", "Asia/Dubai"),
    ("Dushanbe", "Asia/Dushanbe"),
    ("Fiji", "Pacific/Fiji"),
    ("Godthab", "America/Nuuk"),
    ("Guadalajara", "America/Mexico_City"),
    ("Guam", "Pacific/Guam"),
    ("Halifax", "America/Halifax"),
    ("Harare", "Africa/Harare"),
    ("Helsinki", "Europe/Helsinki"),
    ("Hobart", "Australia/Hobart"),
    ("Hong Kong", "Asia/Hong_Kong"),
    ("Honolulu", "Pacific/Honolulu"),
    ("Houston", "America/Chicago"),
    ("Inland Empire", "America/Los_Angeles"),
    ("Irkutsk", "Asia/Irkutsk"),
    ("Istanbul", "Europe/Istanbul"),
    ("Jakarta", "Asia/Jakarta"),
    ("Jerusalem", "Asia/Jerusalem"),
    ("Kabul", "Asia/Kabul"),
    ("Kaliningrad", "Europe/Kaliningrad"),
    ("Karachi", "Asia/Karachi"),
    ("Katmandu", "Asia/Kathmandu"),
    ("Kiev", "Europe/Kyiv"),
    ("Krasnoyarsk", "Asia/Krasnoyarsk"),
    ("Kuala Lumpur", "Asia/Kuala_Lumpur"),
    ("Kuwait", "Asia/Kuwait"),
    ("Lahore", "Asia/Karachi"),
    ("London", "Europe/London"),
    ("Los Angeles", "America/Los_Angeles"),
    ("Madrid", "Europe/Madrid"),
    ("Magadan", "Asia/Magadan"),
    ("Majuro", "Pacific/Majuro"),
    ("Manaus", "America/Manaus"),
    ("Mexico City", "America/Mexico_City"),
    ("Miami", "America/New_York"),
    ("Midway", "Pacific/Midway"),
    ("Milan", "Europe/Rome"),
    ("Minsk", "Europe/Minsk"),
    ("Montevideo", "America/Montevideo"),
    ("Moscow", "Europe/Moscow"),
    ("Nairobi", "Africa/Nairobi"),
    ("New York", "America/New_York"),
    ("Novosibirsk", "Asia/Novosibirsk"),
    ("Omsk", "Asia/Omsk"),
    ("Perth", "Australia/Perth"),
    ("Philadelphia", "America/New_York"),
    ("Phoenix", "America/Phoenix"),
    ("Rangoon", "Asia/Yangon"),
    ("Regina", "America/Regina"),
    ("Rio de Janeiro", "America/Sao_Paulo"),
    ("Rome", "Europe/Rome"),
    ("Samara", "Europe/Samara"),
    ("San Francisco", "America/Los_Angeles"),
    ("Santiago", "America/Santiago"),
    ("Sao Paulo", "America/Sao_Paulo"),
    ("Sarajevo", "Europe/Sarajevo"),
    ("Seoul", "Asia/Seoul"),
    ("South Georgia", "Atlantic/South_Georgia"),
    ("St Johns", "America/St_Johns"),
    ("Sydney", "Australia/Sydney"),
    ("Taipei", "Asia/Taipei"),
    ("Tbilisi", "Asia/Tbilisi"),
    ("Tehran", "Asia/Tehran"),
    ("Tijuana", "America/Tijuana"),
    ("Tokyo", "Asia/Tokyo"),
    ("Tongatapu", "Pacific/Tongatapu"),
    ("Ulaanbaatar", "Asia/Ulaanbaatar"),
    ("Universal", "Etc/UTC"),
    ("Vladivostok", "Asia/Vladivostok"),
    ("Washington, D.C.", "America/New_York"),
    ("Windhoek", "Africa/Windhoek"),
    ("Yakutsk", "Asia/Yakutsk"),
    ("Yekaterinburg", "Asia/Yekaterinburg"),
    ("Yerevan", "Asia/Yerevan"),
    ("Zhengzhou", "Asia/Shanghai"),
]

# Letter codes of the packed rules.
LETTERS = ["", "S", "D"]
# Letters given to a zone whose two abbreviations cannot be written as one text with a "%s":
# they still tell summer time from standard time.
FALLBACK_LETTERS = ("", "S")

MAX_RULES_PER_YEAR = 4
YEAR_BASE = 2000
NO_END_YEAR = 255
QUARTER = 15 * 60
MAX_AT_SECONDS = 31 * 3600 + 3 * QUARTER


class GeneratorError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# TZif files (RFC 8536) and their POSIX TZ rules


class TzifZone:
    def __init__(self, transitions, type_indexes, types, footer):
        self.transitions = transitions  # UTC seconds, ascending
        self.type_indexes = type_indexes
        self.types = types  # (utoff seconds, is_dst, abbreviation)
        self.footer = footer

    def at(self, t):
        """The (utoff, abbreviation) tzdata gives at UTC second t (within the table's range)."""
        i = bisect.bisect_right(self.transitions, t) - 1
        if i < 0:
            utoff, _, abbr = self.types[0]
        else:
            utoff, _, abbr = self.types[self.type_indexes[i]]
        return utoff, abbr


def read_tzif(path):
    with open(path, "rb") as f:
        data = f.read()

    def header(pos):
        if data[pos:pos + 4] != b"TZif":
            raise GeneratorError(f"{path}: not a TZif file")
        return data[pos + 4], struct.unpack(">6l", data[pos + 20:pos + 44])

    version, counts = header(0)
    if version < ord("2"):
        raise GeneratorError(f"{path}: TZif version 1 has no POSIX rule")
    isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt = counts
    pos = 44 + timecnt * 5 + typecnt * 6 + charcnt + leapcnt * 8 + isstdcnt + isutcnt
    _, counts = header(pos)
    isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt = counts
    pos += 44
    transitions = list(struct.unpack(f">{timecnt}q", data[pos:pos + timecnt * 8]))
    pos += timecnt * 8
    type_indexes = list(data[pos:pos + timecnt])
    pos += timecnt
    raw_types = [struct.unpack(">lBB", data[pos + 6 * i:pos + 6 * i + 6]) for i in range(typecnt)]
    pos += typecnt * 6
    chars = data[pos:pos + charcnt]
    pos += charcnt + leapcnt * 12 + isstdcnt + isutcnt
    types = []
    for utoff, is_dst, idx in raw_types:
        end = chars.index(b"\0", idx)
        types.append((utoff, bool(is_dst), chars[idx:end].decode("ascii")))
    footer = data[pos:].strip(b"\n").decode("ascii")
    return TzifZone(transitions, type_indexes, types, footer)


class PosixRule:
    """A transition of a POSIX TZ rule: month, week (1-4, 5 = last), weekday (0 = Sunday) and
    the local time of day in seconds (in the time in force before the change)."""

    def __init__(self, month, week, weekday, seconds):
        self.month, self.week, self.weekday, self.seconds = month, week, weekday, seconds


class PosixTz:
    def __init__(self, text):
        self.text = text
        self.pos = 0
        self.std_abbr = self._abbreviation()
        self.std_utoff = -self._offset()
        self.dst_abbr = None
        self.dst_utoff = None
        self.start = self.end = None
        if self._more():
            self.dst_abbr = self._abbreviation()
            self.dst_utoff = self.std_utoff + 3600
            if self._more() and self._peek() != ",":
                self.dst_utoff = -self._offset()
            self._expect(",")
            self.start = self._rule()
            self._expect(",")
            self.end = self._rule()
        if self._more():
            raise GeneratorError(f"unexpected text in TZ rule {text!r}")

    def _more(self):
        return self.pos < len(self.text)

    def _peek(self):
        return self.text[self.pos]

    def _expect(self, c):
        if not self._more() or self._peek() != c:
            raise GeneratorError(f"expected {c!r} in TZ rule {self.text!r}")
        self.pos += 1

    def _abbreviation(self):
        if self._peek() == "<":
            end = self.text.index(">", self.pos)
            abbr = self.text[self.pos + 1:end]
            self.pos = end + 1
            return abbr
        start = self.pos
        while self._more() and self._peek().isalpha():
            self.pos += 1
        return self.text[start:self.pos]

    def _number(self):
        start = self.pos
        while self._more() and self._peek().isdigit():
            self.pos += 1
        if start == self.pos:
            raise GeneratorError(f"expected a number in TZ rule {self.text!r}")
        return int(self.text[start:self.pos])

    def _offset(self):
        """[+-]hh[:mm[:ss]] in seconds (also the form of a rule's time, which may exceed 24 h)."""
        sign = 1
        if self._peek() in "+-":
            sign = -1 if self._peek() == "-" else 1
            self.pos += 1
        seconds = self._number() * 3600
        for scale in (60, 1):
            if self._more() and self._peek() == ":":
                self.pos += 1
                seconds += self._number() * scale
        return sign * seconds

    def _rule(self):
        if self._peek() != "M":
            raise GeneratorError(f"only Mm.w.d dates are supported, in TZ rule {self.text!r}")
        self.pos += 1
        month = self._number()
        self._expect(".")
        week = self._number()
        self._expect(".")
        weekday = self._number()
        seconds = 2 * 3600
        if self._more() and self._peek() == "/":
            self.pos += 1
            seconds = self._offset()
        return PosixRule(month, week, weekday, seconds)


# ---------------------------------------------------------------------------------------------
# Calendar


def days_from_civil(y, m, d):
    return (datetime.date(y, m, d) - datetime.date(1970, 1, 1)).days


def days_in_month(y, m):
    if m == 12:
        return 31
    return (datetime.date(y, m + 1, 1) - datetime.date(y, m, 1)).days


def utc_year(t):
    return (datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=t)).year


def utc_text(t):
    return (datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=t)).strftime("%Y-%m-%d %H:%M")


def offset_text(seconds):
    sign = "-" if seconds < 0 else "+"
    seconds = abs(seconds)
    return f"{sign}{seconds // 3600:02d}:{seconds % 3600 // 60:02d}"


# ---------------------------------------------------------------------------------------------
# Packed records


class PackedRule:
    def __init__(self, month, on_dayofweek, on_dayofmonth, is_local, at_seconds, letter, offset_hours):
        self.from_year = 0
        self.to_year = NO_END_YEAR
        self.in_month = month
        self.on_dayofweek = on_dayofweek
        self.on_dayofmonth = on_dayofmonth
        self.at_is_local_time = is_local
        self.at_hours = at_seconds // 3600
        self.at_inc_minutes = at_seconds % 3600 // QUARTER
        self.letter = letter
        self.offset_hours = offset_hours

    def key(self):
        return (self.from_year, self.to_year, self.in_month, self.on_dayofweek, self.on_dayofmonth,
                self.at_is_local_time, self.at_hours, self.at_inc_minutes, self.letter,
                self.offset_hours)

    def packed_bytes(self):
        return bytes([
            self.from_year,
            self.to_year,
            self.on_dayofweek | self.on_dayofmonth << 3,
            int(self.at_is_local_time) | self.at_hours << 1 | self.at_inc_minutes << 6,
            self.letter | self.in_month << 2 | self.offset_hours << 6,
        ])

    def describe(self):
        months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
        days = ["", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
        if self.on_dayofweek == 0:
            day = f"{self.on_dayofmonth}"
        elif self.on_dayofmonth == 0:
            day = f"last {days[self.on_dayofweek]}"
        else:
            day = f"{days[self.on_dayofweek]}>={self.on_dayofmonth}"
        at = f"{self.at_hours}:{self.at_inc_minutes * 15:02d}{'' if self.at_is_local_time else 'u'}"
        years = f"{YEAR_BASE + self.from_year}-{'max' if self.to_year == NO_END_YEAR else YEAR_BASE + self.to_year}"
        return (f"{years} {months[self.in_month - 1]} {day} {at} +{self.offset_hours}h "
                f"\"{LETTERS[self.letter]}\"")

    def moment(self, year):
        """The moment the rule takes effect in a year, as seconds of a naive date-time (local
        standard time or UTC as the rule says); times past 24:00 run into the next days."""
        if self.on_dayofweek == 0:
            day = self.on_dayofmonth
        else:
            if self.on_dayofmonth == 0:
                first = days_in_month(year, self.in_month) - 6
            else:
                first = self.on_dayofmonth
            weekday = (days_from_civil(year, self.in_month, first) + 3) % 7 + 1  # Monday = 1
            day = first + (self.on_dayofweek - weekday) % 7
        return (days_from_civil(year, self.in_month, day) * 86400 + self.at_hours * 3600 +
                self.at_inc_minutes * QUARTER)


class Zone:
    def __init__(self, name, iana):
        self.name, self.iana = name, iana
        self.std_utoff = 0
        self.formatter = ""
        self.rules = []
        self.reasons = []  # why the packed form approximates the zone, in words

    def model_at(self, t):
        """The (utoff, abbreviation) the firmware's packed-table decoder gives at UTC second t:
        the rules of the UTC year, in table order, the latest month standing for the start of
        the year, the last rule whose moment has passed in force."""
        year = utc_year(t)
        rules = [r for r in self.rules if r.from_year <= year - YEAR_BASE <= r.to_year]
        rules = rules[:MAX_RULES_PER_YEAR]
        utoff, letters = self.std_utoff, ""
        if rules:
            active = rules[0]
            for r in rules[1:]:
                if r.in_month > active.in_month:
                    active = r
            for r in rules:
                given = t + self.std_utoff if r.at_is_local_time else t
                if r.moment(year) > given:
                    break
                active = r
            utoff += active.offset_hours * 3600
            letters = LETTERS[active.letter]
        return utoff, self.formatter.replace("%s", letters)

    def model_changes(self, first_year, last_year):
        """UTC seconds at which the packed rules may change what model_at gives."""
        out = []
        for year in range(first_year, last_year + 1):
            for r in self.rules:
                m = r.moment(year)
                out.append(m - self.std_utoff if r.at_is_local_time else m)
        return out


def split_abbreviations(std, dst):
    """One text with "%s" and two letter codes that give both abbreviations, or None."""
    for p in range(min(len(std), len(dst)) + 1):
        if std[:p] != dst[:p]:
            break
        for ls in range(len(LETTERS)):
            for ld in range(len(LETTERS)):
                a, b = LETTERS[ls], LETTERS[ld]
                if ls == ld or not std.startswith(a, p) or not dst.startswith(b, p):
                    continue
                if std[p + len(a):] == dst[p + len(b):]:
                    return std[:p] + "%s" + std[p + len(a):], ls, ld
    return None


def at_ok(seconds):
    return 0 <= seconds <= MAX_AT_SECONDS and seconds % QUARTER == 0


def pack_zone(zone, tz):
    std = tz.std_utoff
    if std % QUARTER:
        zone.reasons.append(f"standard offset {offset_text(std)} rounded to 15 minutes")
        std -= std % QUARTER
    zone.std_utoff = std
    if not tz.dst_abbr:
        zone.formatter = tz.std_abbr
        return

    save = tz.dst_utoff - tz.std_utoff
    save_hours = save // 3600
    if save % 3600 or not 1 <= save_hours <= 3:
        zone.reasons.append(f"daylight saving of {save // 60} minutes cannot be packed; "
                            f"standard time all year")
        zone.formatter = tz.std_abbr
        return

    split = split_abbreviations(tz.std_abbr, tz.dst_abbr)
    if split:
        zone.formatter, std_letter, dst_letter = split
    else:
        zone.formatter = tz.std_abbr
        std_letter, dst_letter = (LETTERS.index(x) for x in FALLBACK_LETTERS)
        zone.reasons.append(f"abbreviations {tz.std_abbr}/{tz.dst_abbr} cannot be written as one "
                            f"text with the letters \"\", \"S\" or \"D\"; \"{tz.std_abbr}\" all year")

    # Both changes in local standard time (the end of summer time is given in summer time).
    local = [tz.start.seconds, tz.end.seconds - save]
    utc = [s - std for s in local]
    # Zones that change at one UTC moment of the day (as the EU does) keep that form, so that
    # zones of different offsets share the same rules; other zones keep local time.
    if utc[0] == utc[1] and at_ok(utc[0]):
        forms = [(False, utc[0]), (False, utc[1])]
    else:
        forms = []
        for lt, ut, what in zip(local, utc, ("start", "end")):
            if at_ok(lt):
                forms.append((True, lt))
            elif at_ok(ut):
                forms.append((False, ut))
            else:
                clamped = min(max(lt, 0), MAX_AT_SECONDS) // QUARTER * QUARTER
                zone.reasons.append(f"the {what} of summer time at {offset_text(lt)} local standard "
                                    f"time on its day cannot be packed; moved to {offset_text(clamped)}")
                forms.append((True, clamped))

    for rule, (is_local, at), letter, hours in zip((tz.start, tz.end), forms,
                                                   (dst_letter, std_letter), (save_hours, 0)):
        if not 1 <= rule.week <= 5 or not 0 <= rule.weekday <= 6:
            raise GeneratorError(f"{zone.iana}: bad day in TZ rule {tz.text!r}")
        on_dayofweek = 7 if rule.weekday == 0 else rule.weekday
        on_dayofmonth = 0 if rule.week == 5 else 1 + 7 * (rule.week - 1)
        zone.rules.append(PackedRule(rule.month, on_dayofweek, on_dayofmonth, is_local, at, letter, hours))
    # The decoder walks a year's rules in table order.
    zone.rules.sort(key=lambda r: (r.in_month, r.on_dayofmonth))


# ---------------------------------------------------------------------------------------------
# Checking the packed zones against tzdata


class Approximation:
    def __init__(self, name, kind, start, end, expected, got):
        self.name, self.kind, self.start, self.end = name, kind, start, end
        self.expected, self.got = expected, got


def check_zone(zone, tzif, first_year, last_year):
    start = days_from_civil(first_year, 1, 1) * 86400
    end = days_from_civil(last_year + 1, 1, 1) * 86400
    if zone.rules and (not tzif.transitions or tzif.transitions[-1] < end - 366 * 86400):
        raise GeneratorError(f"{zone.iana}: the TZif file lists no transitions up to {last_year} "
                             f"(a 'slim' file); the check needs the full ones")
    points = {start}
    # The decoder takes the rules of the UTC year, so a new year may change its answer too.
    points.update(days_from_civil(y, 1, 1) * 86400 for y in range(first_year, last_year + 1))
    points.update(t for t in tzif.transitions if start < t < end)
    points.update(t for t in zone.model_changes(first_year - 1, last_year + 1) if start < t < end)
    points = sorted(points) + [end]
    found = {"Offset": [], "Abbreviation": []}
    for a, b in zip(points, points[1:]):
        real_off, real_abbr = tzif.at(a)
        model_off, model_abbr = zone.model_at(a)
        for kind, expected, got in (("Offset", real_off, model_off), ("Abbreviation", real_abbr, model_abbr)):
            if expected == got:
                continue
            same = found[kind]
            if same and same[-1].end == a and (same[-1].expected, same[-1].got) == (expected, got):
                same[-1].end = b
            else:
                same.append(Approximation(zone.name, kind, a, b, expected, got))
    return found["Offset"] + found["Abbreviation"]


# ---------------------------------------------------------------------------------------------
# Output


def c_string(text):
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif 32 <= ord(ch) < 127:
            out.append(ch)
        else:
            raise GeneratorError(f"non-ASCII text {text!r}")
    return '"' + "".join(out) + '"'


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--zoneinfo", default="/usr/share/zoneinfo")
    ap.add_argument("--out", required=True, help="directory of the generated sources")
    ap.add_argument("--report", required=True, help="file of the approximation report")
    ap.add_argument("--check-from", type=int, default=2025)
    ap.add_argument("--check-to", type=int, default=2037)
    args = ap.parse_args()

    version = "unknown"
    try:
        with open(os.path.join(args.zoneinfo, "tzdata.zi")) as f:
            first = f.readline().split()
            if first[:2] == ["#", "version"]:
                version = first[2]
    except (OSError, IndexError):
        pass

    zones = []
    approximations = []
    for name, iana in ZONES:
        tzif = read_tzif(os.path.join(args.zoneinfo, iana))
        zone = Zone(name, iana)
        pack_zone(zone, PosixTz(tzif.footer))
        found = check_zone(zone, tzif, args.check_from, args.check_to)
        if found and not zone.reasons:
            zone.reasons.append("tzdata lists changes that the zone's current rule does not describe")
        zone.footer = tzif.footer
        zones.append(zone)
        approximations += found

    # Rules: a zone's rule list points into the table wherever the same rules already stand in
    # a row, so zones with the same rules share them.
    rules = []
    for z in zones:
        z.rules_idx = 0
        if not z.rules:
            continue
        keys = [r.key() for r in rules]
        want = [r.key() for r in z.rules]
        at = next((i for i in range(len(keys) - len(want) + 1) if keys[i:i + len(want)] == want), None)
        if at is None:
            at = len(rules)
            rules += z.rules
        z.rules_idx = at
    if len(rules) > 255:
        raise GeneratorError("more than 255 rules")

    # Abbreviation texts, each once.
    abrevs, abrev_at = b"", {}
    for z in zones:
        if z.formatter not in abrev_at:
            abrev_at[z.formatter] = len(abrevs)
            abrevs += z.formatter.encode("ascii") + b"\0"

    # Definitions: standard offset, rules and abbreviation; names with equal ones share it.
    defns, defn_at = [], {}
    for z in zones:
        key = (z.std_utoff // QUARTER, z.rules_idx, len(z.rules), abrev_at[z.formatter])
        if key not in defn_at:
            defn_at[key] = len(defns)
            defns.append((key, z))
        z.defn = defn_at[key]
    if len(defns) > 255:
        raise GeneratorError("more than 255 definitions")

    names = b"".join(z.name.encode("ascii") + b"\0" + bytes([z.defn]) for z in zones) + b"\0"

    # The default zone is "Universal": offset 0, no rules, "UTC".
    universal = next((z for z in zones if z.name == "Universal"), None)
    if not universal or universal.std_utoff or universal.rules or universal.formatter != "UTC":
        raise GeneratorError("the zone Universal must have offset 0, no rules and the text UTC")
    universal_name_at = names.index(b"Universal\0")

    generated = f"Generated by tools/gen_utz.py from tzdata {version}; do not edit."
    os.makedirs(args.out, exist_ok=True)

    header = [
        f"// {generated}",
        "// Sizes of the built-in zone tables (see utz.h).",
        "#pragma once",
        "",
        "#include <stddef.h>",
        "#include <stdint.h>",
        "",
        f"inline constexpr uint16_t utz_num_zone_names = {len(zones)};",
        f"inline constexpr uint16_t utz_num_zone_defns = {len(defns)};",
        f"inline constexpr uint16_t utz_num_zone_rules = {len(rules)};",
        f"inline constexpr size_t utz_zone_names_size = {len(names)};",
        f"inline constexpr size_t utz_zone_abrevs_size = {len(abrevs)};",
        "",
        "// Where the default zone, Universal, lies in the tables.",
        f"inline constexpr size_t utz_zone_default_name_at = {universal_name_at};",
        f"inline constexpr uint8_t utz_zone_default_defn_idx = {universal.defn};",
        f"inline constexpr size_t utz_zone_default_abrev_at = {abrev_at[universal.formatter]};",
        "",
    ]
    write_if_changed(os.path.join(args.out, "utz_tables.h"), "\n".join(header))

    src = [f"// {generated}", "#include <utz/utz.h>", ""]
    src.append("// Each name is followed by the index of its zone definition; an empty name ends the list.")
    src.append("const char utz_zone_names[utz_zone_names_size] =")
    for z in zones:
        src.append(f"    {c_string(z.name)} \"\\0\" \"\\x{z.defn:02x}\"  // {z.iana}")
    src.append("    ;  // the closing zero is the empty name")
    src.append("")
    src.append("const std::array<uzone_packed_t, utz_num_zone_defns> utz_zone_defns = {{")
    for i, ((inc, ridx, rlen, aidx), z) in enumerate(defns):
        users = ", ".join(x.name for x in zones if x.defn == i)
        src.append(f"    {{.offset_inc_minutes = {inc}, .rules_idx = {ridx}, .rules_len = {rlen}, "
                   f".unused = 0, .abrev_formatter = {aidx}}},  // {i}: {users}")
    src.append("}};")
    src.append("")
    src.append("const std::array<utz_rule_packed_t, utz_num_zone_rules> utz_zone_rules = {{")
    for i, r in enumerate(rules):
        b = " ".join(f"{x:02x}" for x in r.packed_bytes())
        src.append(f"    {{.from_year = {r.from_year}, .to_year = {r.to_year}, "
                   f".on_dayofweek = {r.on_dayofweek}, .on_dayofmonth = {r.on_dayofmonth}, "
                   f".at_is_local_time = {int(r.at_is_local_time)}, .at_hours = {r.at_hours}, "
                   f".at_inc_minutes = {r.at_inc_minutes}, .letter = {r.letter}, "
                   f".in_month = {r.in_month}, .offset_hours = {r.offset_hours}}},  "
                   f"// {i}: {r.describe()} [{b}]")
    src.append("}};")
    src.append("")
    src.append("const char utz_zone_abrevs[utz_zone_abrevs_size] =")
    texts = list(abrev_at)
    for text in texts[:-1]:
        src.append(f"    {c_string(text)} \"\\0\"  // {abrev_at[text]}")
    src.append(f"    {c_string(texts[-1])};  // {abrev_at[texts[-1]]}, ended by the literal's own zero")
    src.append("")
    write_if_changed(os.path.join(args.out, "utz_tables.cpp"), "\n".join(src))

    test = [
        f"// {generated}",
        "// For the tests: the IANA zone each name follows, the years the tables were checked",
        "// against tzdata, and the stretches of time in which they knowingly differ from it.",
        "#pragma once",
        "",
        "#include <stdint.h>",
        "",
        f"inline constexpr const char utz_tzdata_version[] = {c_string(version)};",
        f"inline constexpr int utz_tzdata_check_first_year = {args.check_from};",
        f"inline constexpr int utz_tzdata_check_last_year = {args.check_to};",
        "",
        "struct UtzTzdataZone {",
        "    const char* name;",
        "    const char* iana;",
        "};",
        "",
        "inline constexpr UtzTzdataZone utz_tzdata_zones[] = {",
    ]
    test += [f"    {{{c_string(z.name)}, {c_string(z.iana)}}}," for z in zones]
    test += [
        "};",
        "",
        "typedef enum {",
        "    UtzApproximationKindOffset,",
        "    UtzApproximationKindAbbreviation,",
        "} UtzApproximationKind;",
        "",
        "// [start, end) in UTC seconds.",
        "struct UtzApproximation {",
        "    const char* name;",
        "    UtzApproximationKind kind;",
        "    int64_t start;",
        "    int64_t end;",
        "};",
        "",
        "inline constexpr UtzApproximation utz_tzdata_approximations[] = {",
    ]
    test += [f"    {{{c_string(a.name)}, UtzApproximationKind{a.kind}, {a.start}, {a.end}}},"
             for a in approximations]
    test += ["    {nullptr, UtzApproximationKindOffset, 0, 0},", "};", ""]
    write_if_changed(os.path.join(args.out, "utz_tzdata.h"), "\n".join(test))

    report = [
        f"Built-in time zones from tzdata {version}: {len(zones)} names, {len(defns)} definitions, "
        f"{len(rules)} rules, {len(abrevs)} abbreviation bytes.",
        f"Checked against the TZif transitions from {args.check_from} to {args.check_to}.",
    ]
    approximated = [z for z in zones if z.reasons]
    if not approximated:
        report.append("No approximations.")
    else:
        report.append(f"{len(approximated)} zones approximate tzdata:")
    for z in approximated:
        report.append(f"  {z.name} ({z.iana}, \"{z.footer}\"):")
        for r in z.reasons:
            report.append(f"    - {r}")
        mine = [a for a in approximations if a.name == z.name]
        for kind in ("Offset", "Abbreviation"):
            ks = [a for a in mine if a.kind == kind]
            if not ks:
                continue
            hours = sum(a.end - a.start for a in ks) / 3600
            report.append(f"    {kind.lower()} differs in {len(ks)} stretches, {hours:g} hours in all:")
            for a in ks:
                if kind == "Offset":
                    what = f"{offset_text(a.got)} where tzdata has {offset_text(a.expected)}"
                else:
                    what = f"\"{a.got}\" where tzdata has \"{a.expected}\""
                report.append(f"      {utc_text(a.start)}Z to {utc_text(a.end)}Z: {what}")
    text = "\n".join(report) + "\n"
    write_if_changed(args.report, text)
    # The summary on the console; the stretches are in the report file.
    for line in report:
        if not line.startswith("      "):
            print(line)
    print(f"Report: {args.report}")


if __name__ == "__main__":
    try:
        main()
    except (GeneratorError, OSError) as e:
        print(f"gen_utz.py: {e}", file=sys.stderr)
        sys.exit(1)
