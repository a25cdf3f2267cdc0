#include "soap/http_web_node.h"

namespace soap {

THTTPReqResp::THTTPReqResp() = default;
THTTPReqResp::~THTTPReqResp() = default;

}  // namespace soap
