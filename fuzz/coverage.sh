#!/usr/bin/env bash
# Shows that each fuzz target reaches the code it is meant for: runs the target once over
# its corpus with libFuzzer's -print_coverage and lists, for the functions it exists to
# exercise, the edges covered; fails when one of them is not reached at all.
#   fuzz/coverage.sh BUILD_DIR [EXTRA_CORPUS_ROOT [TARGET...]]  (EXTRA_CORPUS_ROOT/<target>: more inputs)
# A build configured with -DZPPA_FUZZ_LINE_COVERAGE=ON also gets the line coverage of the
# source files a target is meant for (those listed in `files` below).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# Absolute, since each target runs from its own folder.
build="$(cd "$1" && pwd)"; extra="${2:-$build/fuzz/work}"
[ ! -d "$extra" ] || extra="$(cd "$extra" && pwd)"
declare -A expect=(
  [xml]="XmlDocument::Parse XmlNode::Text XmlNode::ChildElements XmlDocument::Serialize krptUtil::GetNodeValueAsString krptUtil::GetNodeValueAsInteger krptUtil::GetNodeValueAsCurrency krptUtil::GetNodeValueAsBoolean krptUtil::GetNodeValueAsDateTime krptUtil::TryGetNodeValueAsDateTime"
  [receipt]="krptUtil::DecodeAlignment krptUtil::DecodeLineType krptUtil::DecodeEffects krptUtil::EncodeEffects krptUtil::DecodeReceiptType krptUtil::DecodeReferenceType krptUtil::DecodeTaxType krptUtil::NormalizeText"
  [exports]="zp::RunExport zp::RunVersion zp::FromBstr kPaymentHandler::Deserialize kDeviceHandler::Deserialize kPaymentReceipt::ReadFromDocument kPaymentWrapper::ResolveDevice kPaymentWrapper::CloseImplicitDevice kPaymentDevice::Pub_Pay kPayment_PLANET::RunSettlement Utf16ToUtf8"
  [serial]="kIOHandler_Serial::ReadChars kIOHandler_Serial::ReadUpTo kIOHandler_Serial::ReadOneByte kIOHandler_Serial::Connect kIOHandler_Serial::Write TComPort::Open TComPort::Read TComPort::ClearBuffers TComPort::GetBytesPending TComPort::RaiseOpenError"
  [http]="kIOHandler_HTTP::Write kIOHandler_HTTP::DecodeError kIOHandler_HTTP::SetParameter kIOHandler_HTTP::ReadAll kIOHandler_HTTP::InputBufferContainsData HttpClient::SetHeader platform::DecodeHttpBody CharsetOf"
  [planet_link]="kPayment_PLANET::ReceiveResponse kPayment_PLANET::IsFinalResponse kPayment_PLANET::ParsePaymentResponse kPayment_PLANET::ParseReprintResponse kPayment_PLANET::ParseDayCloseResponse kIOHandler_TCP::ReadBytesUpTo kIOHandler_TCP::ReadBytes kPayment_PLANET::ResultReasonText"
)
declare -A files=(
  [serial]="src/io/io_handler_serial.cpp src/io/serial_port.cpp"
  [http]="src/io/io_handler_http.cpp src/platform/posix/http_text.cpp"
  [planet_link]="src/planet/planet_driver.cpp src/io/io_handler_tcp.cpp"
)
root="$(cd "$here/.." && pwd)"
lines=0
grep -q "^ZPPA_FUZZ_LINE_COVERAGE:BOOL=ON" "$build/CMakeCache.txt" 2>/dev/null && lines=1
status=0
targets=("${@:3}"); [ ${#targets[@]} -gt 0 ] || targets=(xml receipt exports planet_link serial http)
for t in "${targets[@]}"; do
  dirs=("$here/corpus/$t")
  [ -d "$extra/$t" ] && dirs+=("$extra/$t")
  profile="$build/fuzz/$t.profraw"
  out=$(cd "$build/fuzz" && LLVM_PROFILE_FILE="$profile" ./fuzz_$t -runs=0 -print_coverage=1 -detect_leaks=0 "${dirs[@]}" 2>&1)
  echo "== fuzz_$t"
  for f in ${expect[$t]}; do
    line=$(grep -E "^(UN)?COVERED_FUNC: .*$f(\[abi:cxx11\])?\(" <<<"$out" | head -1)
    if [[ "$line" == COVERED_FUNC* ]]; then
      echo "  $(sed -E 's/^COVERED_FUNC: hits: [0-9]+ edges: ([0-9]+\/[0-9]+).*/\1/' <<<"$line") edges  $f"
    else
      echo "  NOT REACHED  $f"; status=1
    fi
  done
  if [ $lines = 1 ] && [ -n "${files[$t]:-}" ] && [ -f "$profile" ]; then
    llvm-profdata merge -sparse "$profile" -o "$build/fuzz/$t.profdata"
    srcs=(); for f in ${files[$t]}; do srcs+=("$root/$f"); done
    llvm-cov report "$build/fuzz/fuzz_$t" -instr-profile="$build/fuzz/$t.profdata" "${srcs[@]}" |
      awk -v r="$root/" 'NR > 2 && $1 != "" && $1 !~ /^-/ { sub(r, "", $1); printf "  %s lines (%d of %d)  %s\n", $10, $8 - $9, $8, $1 }'
  fi
done
exit $status
