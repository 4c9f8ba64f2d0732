#!/usr/bin/env bash
# Shows that each fuzz target reaches the code it is meant for: runs the target once over
# its corpus with libFuzzer's -print_coverage and lists, for the functions it exists to
# exercise, the edges covered; fails when one of them is not reached at all.
#   fuzz/coverage.sh BUILD_DIR [EXTRA_CORPUS_ROOT [TARGET...]]  (EXTRA_CORPUS_ROOT/<target>: more inputs)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"; extra="${2:-$build/fuzz/work}"
declare -A expect=(
  [xml]="XmlDocument::Parse XmlNode::Text XmlNode::ChildElements XmlDocument::Serialize krptUtil::GetNodeValueAsString krptUtil::GetNodeValueAsInteger krptUtil::GetNodeValueAsCurrency krptUtil::GetNodeValueAsBoolean krptUtil::GetNodeValueAsDateTime krptUtil::TryGetNodeValueAsDateTime"
  [receipt]="krptUtil::DecodeAlignment krptUtil::DecodeLineType krptUtil::DecodeEffects krptUtil::EncodeEffects krptUtil::DecodeReceiptType krptUtil::DecodeReferenceType krptUtil::DecodeTaxType krptUtil::NormalizeText"
  [exports]="zp::RunExport zp::RunVersion zp::FromBstr kPaymentHandler::Deserialize kDeviceHandler::Deserialize kPaymentReceipt::ReadFromDocument kPaymentWrapper::ResolveDevice kPaymentWrapper::CloseImplicitDevice kPaymentDevice::Pub_Pay kPayment_PLANET::RunSettlement Utf16ToUtf8"
  [planet_link]="kPayment_PLANET::ReceiveResponse kPayment_PLANET::IsFinalResponse kPayment_PLANET::ParsePaymentResponse kPayment_PLANET::ParseReprintResponse kPayment_PLANET::ParseDayCloseResponse kIOHandler_TCP::ReadBytesUpTo kIOHandler_TCP::ReadBytes kPayment_PLANET::ResultReasonText"
)
status=0
targets=("${@:3}"); [ ${#targets[@]} -gt 0 ] || targets=(xml receipt exports planet_link)
for t in "${targets[@]}"; do
  dirs=("$here/corpus/$t")
  [ -d "$extra/$t" ] && dirs+=("$extra/$t")
  out=$(cd "$build/fuzz" && ./fuzz_$t -runs=0 -print_coverage=1 -detect_leaks=0 "${dirs[@]}" 2>&1)
  echo "== fuzz_$t"
  for f in ${expect[$t]}; do
    line=$(grep -E "^(UN)?COVERED_FUNC: .*$f(\[abi:cxx11\])?\(" <<<"$out" | head -1)
    if [[ "$line" == COVERED_FUNC* ]]; then
      echo "  $(sed -E 's/^COVERED_FUNC: hits: [0-9]+ edges: ([0-9]+\/[0-9]+).*/\1/' <<<"$line") edges  $f"
    else
      echo "  NOT REACHED  $f"; status=1
    fi
  done
done
exit $status
