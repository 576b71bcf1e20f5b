// The "/api/time" routes over the time service (log tag "HttpTime"): GET the local time
// {"timestamp":"<ISO 8601 with the offset>"}; POST "timestamp?timestamp=<ISO 8601>" sets the
// real-time clock; POST "timezone?timezone=<zone>" saves the zone in the time service's settings
// and GET "timezone" reads it; GET "tzlist" lists every built-in zone with its offset and
// abbreviation for the calendar's date, ordered (no final newline). A time service that does not
// run gets 503 "Time service not available"; one that does not answer within
// kHttpApiServiceWaitMs, 503 "Time service did not answer".
#pragma once

// The start hook's part: registers the time row of the "/api" list.
void http_api_time_register(void);
