// The "/api/audio" routes over the audio service: POST "play?app_id=<folder>&path=<file>" plays
// "/ext/assets/<folder>/<file>" (without "app_id" the request is not this route's); DELETE "play"
// stops; GET "volume" gives {"volume": 0..100}; POST "volume?volume=0..100" sets it. The folder
// must be one plain name and the file a relative path without "." or ".." segments, else 400
// "Bad Request" and nothing is opened. An audio service that does not run gets 503 "Audio service
// not available"; one that does not answer within kHttpApiServiceWaitMs, 503 "Audio service did
// not answer".
#pragma once

// The start hook's part: registers the audio row of the "/api" list.
void http_api_audio_register(void);
