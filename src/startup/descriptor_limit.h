#pragma once
// The process's limit on open descriptors, raised as servers commonly do.

namespace velmar {

/// Raises the soft limit on open descriptors to the hard one; the server
/// sizes its connection cap from the result. Failure leaves the limit as it
/// was, which is safe.
void raise_descriptor_limit();

}  // namespace velmar
