// JsonFamily.h: the JSON built-ins (json_encode, json_decode, json_stringify, json_parse), registered with the file
// family.
#pragma once

void InitJsonFunctions();
