import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select'
import { possibleMocks, useMockSubStore, type MockSubscriptionName } from '@/services/mock-api-responses'
import { usePaymentSubscriptionsQuery } from '@/services/subscription-service'

/** Developer chooser of a canned subscription answer. */
export function MockSubscriptionSelect() {
  const chosenMock = useMockSubStore((state) => state.chosenMock)
  const setChosenMock = useMockSubStore((state) => state.setChosenMock)
  const { refetch } = usePaymentSubscriptionsQuery()

  const choose = (value: string) => {
    setChosenMock(value as MockSubscriptionName)
    void refetch()
  }

  return (
    // Empty until a choice is made, so the placeholder names the control.
    <Select value={chosenMock === 'mock_disabled' ? '' : chosenMock} onValueChange={choose}>
      <SelectTrigger className="w-64" aria-label="Mock Subscription">
        <SelectValue placeholder="Mock Subscription" />
      </SelectTrigger>
      <SelectContent>
        {possibleMocks.map((name) => (
          <SelectItem key={name} value={name}>
            {name}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  )
}
