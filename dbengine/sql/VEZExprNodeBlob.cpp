/*
 * Decodes a child's Base64 text into a BLOB value, for doMIMETOBIN only; the reported type is
 * aftBlob and the size 0.
 */
#include "dbengine/sql/VEZExprNodeBlob.h"

#include "dbengine/foundation/VEZBase64.h"
#include "dbengine/sql/VEZExpression.h"

namespace vez {

TVEZExprNodeBlob::TVEZExprNodeBlob(TVEZDataOperator op, TNodePtr node)
    : TVEZExprNode(op, std::move(node), true, false) {
  FKind = TVEZExprNodeKind::Blob;
}

TVEZVariant* TVEZExprNodeBlob::GetDataValue() {
  // Any other operator, or a missing child, raises kErrorRefusedConstruct before the child is
  // evaluated.
  if (Operator != doMIMETOBIN || Children.empty() || !Children[0])
    throw EVEZException(kErrorRefusedConstruct, "Unknown BLOB function %s",
                        {OperatorToText(Operator)});
  const TVEZVariant* text = Children[0]->GetDataValue();
  // Cleared first, so a NULL input or text that decodes to nothing returns this cleared value
  // instead of the previous record's bytes.
  Value.Clear(bftBlob);
  if (text->GetIsNull()) return &Value;
  const std::string bytes = Base64Decode(text->GetAsAnsiString());
  if (bytes.empty()) return &Value;
  Value.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), bftBlob, true);
  return &Value;
}

TVEZAdvancedFieldType TVEZExprNodeBlob::GetDataType() {
  return aftBlob;
}

std::int32_t TVEZExprNodeBlob::GetDataSize() {
  return 0;
}

}  // namespace vez
