// A receiver URL as the operator check prints it: the user and password written
// in it ("scheme://user:password@host/...") are each shown as "***", everything
// else unchanged. The host part ends at the first "/", "?" or "#" after "://" (or
// after the start when no scheme is written); its credentials end at its last "@".
// A URL without credentials comes back as it is. Pure; thread-safe.
#ifndef TARVEX_OPERATOR_URL_DISPLAY_H_
#define TARVEX_OPERATOR_URL_DISPLAY_H_

#include <string>

std::string urlWithoutCredentials(const std::string& url);

#endif  // TARVEX_OPERATOR_URL_DISPLAY_H_
