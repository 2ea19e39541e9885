// Governance policies, the audit log and the tool inventory.
#pragma once

#include "core/cli.h"
#include "core/opts.h"

namespace pelkin {

// governance / gov: chooses list, evaluate or export by the next word.
void cmdGovernance(const globalOpts& opts, const Words& words);
void cmdGovList(const globalOpts& opts);
void cmdGovEvaluate(const globalOpts& opts, const Words& words);
void cmdGovExport(const globalOpts& opts, const Words& words);

void cmdAudit(const globalOpts& opts, const Words& words);

// inventory / inv: list, probe, approve, reject, quarantine.
void cmdInventory(const globalOpts& opts, const Words& words);

}  // namespace pelkin
