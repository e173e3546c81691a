#pragma once
// The API form of a job: compact JSON with the members in a fixed order.
#include "journal/job_record.h"

#include <string>
#include <vector>

namespace velmar {

/// {"id":12,"url":"…","preset":…,"options":{…},"state":"failed","createdAt":"…Z",…,"tasks":[…]}
std::string job_json(const JobRecord& job);

/// {"jobs":[…]} in the order given.
std::string jobs_list_json(const std::vector<JobRecord>& jobs);

}  // namespace velmar
