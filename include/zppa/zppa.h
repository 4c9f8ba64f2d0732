/* zppa.h: the C interface of the ZPPA_PLANET_10 payment-terminal driver library.
 *
 * Every operation takes a request as an OLE wide string (UTF-16, length-prefixed) and
 * hands back a result fragment and an error text as new OLE wide strings that the caller
 * owns, plus a 16-bit status: 0 success, -1 failure.
 *
 *   - Build the request with SysAllocStringLen and release it with SysFreeString.
 *   - Pass empty slots (null) for the outputs: whatever they held is not released.
 *   - Release both returned strings with SysFreeString.  An empty text comes back as a
 *     null pointer.
 *   - Call one operation at a time.  No exception ever leaves an operation.
 *
 * A host drives a terminal as: OPEN (keep the Handle of its fragment), then PAY, REPRINT,
 * VERIFYTRAN, DAYCLOSE or GETTOTALS with that handle in the request, then CLOSE.
 *
 * The library may be linked (-lZPPA_PLANET_10) or loaded by path (dlopen/LoadLibrary); the
 * zppa_*_fn types below are the function-pointer types for the second way.
 */
#ifndef ZPPA_ZPPA_H
#define ZPPA_ZPPA_H

#include <stdint.h>

/* The calling convention of every function: the standard convention of the Windows
 * programming interface on 32-bit Windows, the platform's own everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define ZPPA_CALL __stdcall
#else
#define ZPPA_CALL
#endif

/* Symbol visibility: the library's own build defines ZPPA_BUILDING_LIBRARY.  The Windows
 * library names its exports in a module-definition file (undecorated names), so its own
 * definitions carry no attribute. */
#if defined(_WIN32)
#if defined(ZPPA_BUILDING_LIBRARY)
#define ZPPA_API
#else
#define ZPPA_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZPPA_API __attribute__((visibility("default")))
#else
#define ZPPA_API
#endif

/* The status type hosts see.  The library returns the 16-bit value with the upper half
 * of the 32-bit return register zero, so a host that declares a 32-bit result reads
 * 65535 for -1; its own build defines ZPPA_STATUS_TYPE to make that explicit. */
#ifndef ZPPA_STATUS_TYPE
#define ZPPA_STATUS_TYPE int16_t
#endif

#if defined(_WIN32)
/* Windows: the OLE strings are the system's BSTR (OLECHAR is wchar_t), made and released
 * with SysAllocStringLen and SysFreeString of oleaut32 (<oleauto.h>).  The types are
 * spelled out here so that the header pulls in no system header. */
typedef wchar_t zppa_char;
typedef zppa_char* zppa_bstr;
#else
/* Elsewhere the library brings a compatible allocator: a 4-byte length prefix holding
 * the byte count, the UTF-16LE code units, a terminating zero; the pointer points at the
 * first code unit.  zppa_char is char16_t in C++ and its C equivalent in C. */
#ifdef __cplusplus
typedef char16_t zppa_char;
#else
typedef uint_least16_t zppa_char;
#endif
typedef zppa_char* zppa_bstr;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The status of an operation: 0 success, -1 failure ("Error" True in the fragment). */
typedef ZPPA_STATUS_TYPE zppa_status;

/* Opens a device for the request's driver and connection without talking to the
 * terminal; the fragment's Handle names it in later requests.  A request naming the
 * handle of an open device returns that handle. */
ZPPA_API zppa_status ZPPA_CALL OPEN(zppa_bstr aXml, zppa_bstr* aOutput, zppa_bstr* aErrorMessage);

/* Closes the device named by the request's Handle and releases its connection. */
ZPPA_API zppa_status ZPPA_CALL CLOSE(zppa_bstr aXml, zppa_bstr* aOutput, zppa_bstr* aErrorMessage);

/* A sale, refund or reversal (the Payment element's Action: PAY, REFUND or VOID).  The
 * fragment carries the amounts, card data, receipts and the transaction key
 * (RefundReference) for later refunds, reversals, reprints and checks. */
ZPPA_API zppa_status ZPPA_CALL PAY(zppa_bstr aXml, zppa_bstr* aOutput, zppa_bstr* aErrorMessage);

/* The customer and cashier receipts of a transaction (Reprint/ReceiptId: LAST or a
 * transaction key). */
ZPPA_API zppa_status ZPPA_CALL REPRINT(zppa_bstr aXml, zppa_bstr* aOutput,
                                       zppa_bstr* aErrorMessage);

/* A fixed status record; the request is not read and the status is always 0. */
ZPPA_API zppa_status ZPPA_CALL GETSTATUS(zppa_bstr aXml, zppa_bstr* aOutput,
                                         zppa_bstr* aErrorMessage);

/* Closes the terminal's shift; the fragment carries the totals and the shift report. */
ZPPA_API zppa_status ZPPA_CALL DAYCLOSE(zppa_bstr aXml, zppa_bstr* aOutput,
                                        zppa_bstr* aErrorMessage);

/* The totals query; the Planet driver answers it as "Unsupported". */
ZPPA_API zppa_status ZPPA_CALL GETTOTALS(zppa_bstr aXml, zppa_bstr* aOutput,
                                         zppa_bstr* aErrorMessage);

/* The outcome of a transaction (VerifyTran/ReceiptId: LAST or a transaction key), with
 * the same fragment as PAY: how a host recovers a sale whose answer was lost. */
ZPPA_API zppa_status ZPPA_CALL VERIFYTRAN(zppa_bstr aXml, zppa_bstr* aOutput,
                                          zppa_bstr* aErrorMessage);

/* The version text of the driver named by aXml (the whole text, e.g. ZPPA_PLANET_10, not
 * XML) in *aOutput; null when no such driver is registered.  Always returns 0. */
ZPPA_API zppa_status ZPPA_CALL VERSION(zppa_bstr aXml, zppa_bstr* aOutput,
                                       zppa_bstr* aErrorMessage);

#if !defined(_WIN32)
/* A new OLE string holding aLength code units copied from aData (zeros when aData is
 * null); null when out of memory. */
ZPPA_API zppa_bstr SysAllocStringLen(const zppa_char* aData, uint32_t aLength);

/* The number of code units of an OLE string (0 for null). */
ZPPA_API uint32_t SysStringLen(zppa_bstr aString);

/* Releases an OLE string made by this library; null is ignored. */
ZPPA_API void SysFreeString(zppa_bstr aString);
#endif

/* Function-pointer types for hosts that load the library by path.  The string functions
 * are the system's on Windows (oleaut32.dll), which use the standard convention too. */
typedef zppa_status(ZPPA_CALL* zppa_operation_fn)(zppa_bstr aXml, zppa_bstr* aOutput,
                                                  zppa_bstr* aErrorMessage);
typedef zppa_bstr(ZPPA_CALL* zppa_alloc_string_fn)(const zppa_char* aData, uint32_t aLength);
typedef uint32_t(ZPPA_CALL* zppa_string_length_fn)(zppa_bstr aString);
typedef void(ZPPA_CALL* zppa_free_string_fn)(zppa_bstr aString);

#ifdef __cplusplus
}
#endif

#endif /* ZPPA_ZPPA_H */
